// The applet program. For now it asks for the host with the host dialog; the storage window
// that connects to it comes with the main frame.
#include <QApplication>
#include <cstdio>

#include "applet/BitmapIds.h"
#include "applet/GetAgentDialog.h"
#include "applet/StringIds.h"
#include "applet/gui/Resources.h"
#include "applet/gui/StringTable.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(
        gui::LoadString(IDS_APP_TITLE, QStringLiteral("Tarvo")));
    QApplication::setWindowIcon(gui::LoadIconResource(IDI_APPLET));

    GetAgentDialog dialog(nullptr);
    if (!dialog.DoModalOk() || dialog.GetAgentName().empty()) {
        return 0;
    }
    std::printf("%s\n", dialog.GetAgentName().c_str());
    return 0;
}
