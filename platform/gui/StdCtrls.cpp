/*
 * Thin form controls over Qt widgets: each sets its objectName from the given name and converts
 * caption and text between std::string and QString. A control's tab order is kept as a dynamic
 * "TabOrder" property on the widget; SetTabOrderOf only stores it, and the focus chain changes
 * when ApplyTabOrder runs on the parent. A TTabSheet adds itself to its page control when
 * constructed, then reads and writes its caption through the tab at its own index in that control.
 */
#include "StdCtrls.h"

#include "ErrorDisplay.h"

#include <algorithm>
#include <vector>

namespace {

const char *const TabOrderProperty = "TabOrder";

} // namespace

int TabOrderOf(const QWidget *control)
{
    const QVariant order = control->property(TabOrderProperty);
    // An unset property reads as -1, so a control never given an order is left out of
    // ApplyTabOrder.
    return order.isValid() ? order.toInt() : -1;
}

void SetTabOrderOf(QWidget *control, int order)
{
    control->setProperty(TabOrderProperty, order);
}

void ApplyTabOrder(QWidget *parent)
{
    std::vector<QWidget *> controls;
    for (QWidget *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (TabOrderOf(child) >= 0)
            controls.push_back(child);
    }
    // Stable, so controls with equal orders keep the order findChildren returned them in; each
    // adjacent pair is then linked, e.g. orders 2, 0, 1 chain as the 0 control, then 1, then 2.
    std::stable_sort(controls.begin(), controls.end(),
                     [](const QWidget *a, const QWidget *b) { return TabOrderOf(a) < TabOrderOf(b); });
    for (std::size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(controls[i - 1], controls[i]);
}

TPageControl::TPageControl(const char *name, QWidget *parent) : TControl<QTabWidget>(name, parent) {}

TTabSheet *TPageControl::ActivePage() const
{
    return qobject_cast<TTabSheet *>(currentWidget());
}

void TPageControl::SetActivePage(TTabSheet *page)
{
    setCurrentWidget(page);
}

TTabSheet::TTabSheet(const char *name, TPageControl *pageControl, const std::string &caption)
    : QWidget(pageControl), FPageControl(pageControl)
{
    setObjectName(QString::fromLatin1(name));
    FPageControl->addTab(this, QString::fromStdString(caption));
}

std::string TTabSheet::Caption() const
{
    return FPageControl->tabText(FPageControl->indexOf(this)).toStdString();
}

void TTabSheet::SetCaption(const std::string &caption)
{
    FPageControl->setTabText(FPageControl->indexOf(this), QString::fromStdString(caption));
}

TLabel::TLabel(const char *name, QWidget *parent, const std::string &caption) : TControl<QLabel>(name, parent)
{
    SetCaption(caption);
}

std::string TLabel::Caption() const
{
    return text().toStdString();
}

void TLabel::SetCaption(const std::string &caption)
{
    // Plain text: a status from the server must not be read as markup.
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(caption));
    // Done after the format and text are set, so the size fits the new caption.
    adjustSize();
}

TEdit::TEdit(const char *name, QWidget *parent) : TControl<QLineEdit>(name, parent) {}

std::string TEdit::Text() const
{
    return text().toStdString();
}

void TEdit::SetText(const std::string &text)
{
    setText(QString::fromStdString(text));
}

void TEdit::SetPasswordChar(char passwordChar)
{
    FPasswordChar = passwordChar;
    // Zero restores normal echo and clears the style sheet that set the masking character.
    if (passwordChar == 0) {
        setEchoMode(QLineEdit::Normal);
        setStyleSheet(QString());
        return;
    }
    setEchoMode(QLineEdit::Password);
    setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                      .arg(static_cast<unsigned char>(passwordChar)));
}

TButton::TButton(const char *name, QWidget *parent, const std::string &caption)
    : TControl<QPushButton>(name, parent)
{
    SetCaption(caption);
    connect(this, &QPushButton::clicked, this, [this] {
        // An unset handler makes a click do nothing.
        if (OnClick)
            CallGuiHandler([this] { OnClick(this); });
    });
}

std::string TButton::Caption() const
{
    return text().toStdString();
}

void TButton::SetCaption(const std::string &caption)
{
    setText(QString::fromStdString(caption));
}
