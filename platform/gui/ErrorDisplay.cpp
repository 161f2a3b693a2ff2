#include "ErrorDisplay.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void ShowMessageBox(const std::string &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Not modal: the message loop, and with it the session, keeps running.
    auto *box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(),
                                QString::fromStdString(text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

void InstallErrorDisplay()
{
    SetExceptionDisplay(ShowMessageBox);
}
