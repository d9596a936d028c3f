// The applet program: "tarvo [--] HOST" opens the host's storage window; without a host the
// host dialog asks for one.
#include <QApplication>

#include "applet/BitmapIds.h"
#include "applet/QUORINApp.h"
#include "applet/StringIds.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"
#include "framework/MOSocketObjectManager.h"
#include "model/MOAgentConnector.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The name (not a display name, which the desktop would append to every window title) is
    // the boxes' default caption.
    QApplication::setApplicationName(gui::LoadString(IDS_APP_TITLE, QStringLiteral("Tarvo")));
    QApplication::setWindowIcon(gui::LoadIconResource(IDI_APPLET));
    // The main frame ends the run when it goes, whether it was ever shown or not.
    QApplication::setQuitOnLastWindowClosed(false);

    // The process's one object manager, handed to every connection the applet makes.
    CMOAgentConnector connector(CMOSocketObjectManager::Instance());
    CQUORINApp::Services services;
    services.connection.connector = &connector;
    CQUORINApp app(QApplication::arguments(), std::move(services));
    if (!app.InitInstance()) {
        return app.ExitInstance();
    }
    QObject::connect(&app, &CQUORINApp::frameDestroyed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
