/*
 * Builds the icon and seven text rows and copies the page's fields into them. The fields can be
 * written at any time, but they reach the controls only through UpdateData(false) once the window
 * exists. The icon does not take that path: SetIcon paints it directly.
 */
#include "applet/sheets/LogDriveGeneralPropPage.h"

#include <QGridLayout>
#include <QLabel>

#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CLogDriveGeneralPropPage::CLogDriveGeneralPropPage()
    : gui::PropertyPage(152, QStringLiteral("General")) {}

void CLogDriveGeneralPropPage::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    auto* icon = gui::MakeControl<QLabel>(window, IDC_ICON);
    icon->setFixedSize(32, 32);
    // Picks up an icon that was set before the window was made, when SetIcon had no control to
    // paint.
    icon->setPixmap(m_icon.pixmap(32, 32));
    grid->addWidget(icon, 0, 0);
    AddTextRow(grid, window, 1176, QStringLiteral("Virtual disk name: "), 1058);
    AddTextRow(grid, window, 1253, QStringLiteral("RAID level:"), 1064);
    AddTextRow(grid, window, 1251, QStringLiteral("State:"), 1060);
    AddTextRow(grid, window, 1255, QStringLiteral("Host system name:"), 1068);
    AddTextRow(grid, window, 1256, QStringLiteral("Controller name:"), 1070);
    AddTextRow(grid, window, 1254, QStringLiteral("Capacity:"), 1066);
    AddTextRow(grid, window, 1271, QStringLiteral("Strip size"), 1067);
}

bool CLogDriveGeneralPropPage::UpdateData(bool save) {
    if (!HasWindow() || save) {
        return true;
    }
    gui::DataExchange dx(Window(), false);
    // Each id is the last argument of an AddTextRow call in BuildControls: 1058 is the name's
    // value control, 1176 its label.
    dx.Text(1058, name);
    dx.Text(1064, raidLevel);
    dx.Text(1060, state);
    dx.Text(1068, hostName);
    dx.Text(1070, controllerName);
    dx.Text(1066, capacity);
    dx.Text(1067, stripSize);
    return dx.Ok();
}

void CLogDriveGeneralPropPage::SetIcon(const QIcon& icon) {
    m_icon = icon;
    if (auto* control = ControlAs<QLabel>(IDC_ICON)) {
        control->setPixmap(icon.pixmap(32, 32));
    }
}
