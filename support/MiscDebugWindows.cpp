/*
 * The debug log window: texts collect in a pending string, and a timer started by the first text
 * after each flush moves them all into the memo in one addition. The shared window is created by
 * DebugOutputTo on the first text written through the sink InstallDebugWindow sets. Closing sets
 * the hide action, so the shared pointer keeps a window that AddText can show again.
 */
#include "MiscDebugWindows.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QVBoxLayout>

TMiscDebugWindow *MiscDebugWindow = nullptr;

TMiscDebugWindow::TMiscDebugWindow(QWidget *owner) : TForm(owner), Timer1(std::make_unique<TTimer>())
{
    setObjectName(QStringLiteral("MiscDebugWindow"));
    SetCaption("Pennoric Debug Window");
    SetBounds(192, 114, 1142, 656);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);

    Timer1->SetEnabled(false);
    Timer1->SetInterval(250);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    OnClose = [this](TCloseAction &action) { FormClose(action); };
}

TMiscDebugWindow::~TMiscDebugWindow() = default;

void TMiscDebugWindow::AddText(const std::string &text)
{
    // The flag keeps later texts from touching the timer until it fires, so the 250 ms wait counts
    // from the first pending text.
    if (!FFlushScheduled) {
        FFlushScheduled = true;
        Timer1->SetEnabled(true);
    }
    if (FPendingText.empty())
        FPendingText = text;
    else
        FPendingText += "\r\n" + text;
    // A window already on screen stays where it is, not brought to the front.
    if (!isVisible())
        show();
}

void TMiscDebugWindow::Timer1Timer()
{
    FFlushScheduled = false;
    Timer1->SetEnabled(false);
    // One addition; the CR LF separators make it several lines.
    QString text = QString::fromStdString(FPendingText);
    // Example: "a" then "b" are pending as "a\r\nb" and go in as the two lines a and b.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Memo1->appendPlainText(text);
    FPendingText.clear();
}

void TMiscDebugWindow::FormClose(TCloseAction &action)
{
    // Later reports show the window again, but minimised, not over other work.
    SetWindowState(wsMinimized);
    action = caHide;
}

void DebugOutputTo(TMiscDebugWindow *&window, const std::string &text, QWidget *owner)
{
    // The pointer is taken by reference so the shared pointer itself receives the new window.
    if (!window)
        window = new TMiscDebugWindow(owner);
    window->AddText(text);
}

void InstallDebugWindow()
{
    SetDebugOutputSink([](const std::string &text) { DebugOutputTo(MiscDebugWindow, text, nullptr); });
}
