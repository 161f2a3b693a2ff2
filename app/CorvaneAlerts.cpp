// The program: the application object, the main form, the linking window and
// the message loop, in that order. Nothing connects until the user logs in.
#include "Application.h"
#include "CorvaneAlertsMain.h"
#include "DesktopInstance.h"
#include "ExternalLinkingUnit.h"
#include "MiscDebugWindows.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char **argv)
{
    // The alert windows repaint a few rows many times a second. With the
    // backing store in memory shared with the X server, Qt waits for the
    // server (a round trip, two threads woken) before each paint over what
    // it last showed. Sending the rows over the socket costs the client
    // less, and the server little more. CORVANE_XCB_MITSHM=1 keeps the
    // shared memory; a setting of Qt's own variable is left as it is. Both
    // must be decided before the display connection opens.
    if (qgetenv("CORVANE_XCB_MITSHM") != "1" && !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("Corvane Trading Alerts");
    // Exception reports and debug texts go to the debug log window.
    InstallDebugWindow();
    // Lets the desktop match the windows to the installed .desktop file and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvane.TradingAlerts"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.corvane.TradingAlerts.png")));

    // One client per desktop session: a second start brings the first one
    // forward and ends before it reads the settings or opens a window.
    TDesktopInstance instance;
    switch (instance.Claim()) {
    case TDesktopInstance::icFirst:
        break;
    case TDesktopInstance::icActivatedOther:
        return 0;
    case TDesktopInstance::icOtherLocked:
        std::fprintf(stderr, "corvane-alerts: %s\n", qPrintable(instance.Message()));
        return 0;
    case TDesktopInstance::icOtherUnreachable:
        std::fprintf(stderr, "corvane-alerts: %s\n", qPrintable(instance.Message()));
        return 1;
    }

    // The first form created is the main form; its FormCreate runs here.
    TMainForm *mainForm = Application->CreateForm<TMainForm>();
    instance.OnActivate = [mainForm] { mainForm->BringToFront(); };
    InstallExternalLinkingWindow(Application->CreateForm<TExternalLinkingWindow>());

    const int code = Application->Run();
    instance.OnActivate = nullptr;
    // The forms go now, while the Qt application still exists; the main
    // form's FormDestroy saves the layout.
    Application->DestroyForms();
    return code;
}
