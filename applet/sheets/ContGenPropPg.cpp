/*
 * Shows a controller's general data as rows of label and value driven by one table. BuildControls
 * creates the rows with empty labels, OnInitDialog fills the labels from the string table, and
 * UpdateData moves the values. The warnings box and the state icon are remembered in members, so
 * they can be set at any time and appear once there is a window to show them.
 */
#include "applet/sheets/ContGenPropPg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "applet/gui/DataExchange.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/PageControls.h"

namespace {

// One line of the page: the first row puts string 61420, or its fallback text, in label 1278 and
// the controller name in static 1090. The value ids must match those used in UpdateData.
struct Row {
    int labelId;
    int stringId;
    const char* fallback;
    int valueId;
};

// The label strings and the value statics, in the page's order.
constexpr Row kRows[] = {
    {1278, 61420, "Controller name:", 1090},    {1281, 61421, "Controller type:", 1091},
    {1282, 61422, "Host bus type:", 1093},      {1280, 61423, "PCI bus transfer rate:", 1094},
    {1279, 61424, "Number of channels:", 1092}, {1284, 61425, "TCP/IP address:", 1096},
    {1283, 61426, "Host system name:", 1095},   {1285, 61427, "Controller state:", 1097}};

}  // namespace

CContGenPropPg::CContGenPropPg() : gui::PropertyPage(156, QStringLiteral("General")) {}

void CContGenPropPg::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    for (const Row& row : kRows) {
        AddTextRow(grid, window, row.labelId, QString(), row.valueId);
    }
    grid->addWidget(gui::MakeControl<QLabel>(window, IDC_STATE_ICON), grid->rowCount(), 0);
    auto* box = gui::MakeControl<QPlainTextEdit>(window, IDC_WARNINGS);
    box->setReadOnly(true);
    // Starts hidden; OnInitDialog shows it if warnings were asked for earlier.
    box->setVisible(false);
    grid->addWidget(box, grid->rowCount(), 0, 1, 2);
}

bool CContGenPropPg::OnInitDialog() {
    for (const Row& row : kRows) {
        if (auto* label = ControlAs<QLabel>(row.labelId)) {
            label->setText(gui::LoadString(row.stringId, QString::fromLatin1(row.fallback)));
        }
    }
    if (auto* box = ControlAs<QPlainTextEdit>(IDC_WARNINGS)) {
        box->setVisible(warningsShown);
    }
    return PropertyPage::OnInitDialog();
}

bool CContGenPropPg::UpdateData(bool save) {
    if (!HasWindow()) {
        return true;
    }
    // The direction is set once here, so the calls below fill the controls or read them back,
    // depending on save.
    gui::DataExchange dx(Window(), save);
    dx.Text(1097, stateText);
    dx.Text(1090, controllerName);
    dx.Text(1095, hostName);
    dx.Text(1096, address);
    dx.Text(1094, pciRate);
    dx.Text(1091, controllerType);
    dx.Text(1092, channelCount);
    dx.Text(1093, hostBusType);
    // The warnings and the icon go only from the members to the window; a save leaves both members
    // as they are.
    if (auto* box = ControlAs<QPlainTextEdit>(IDC_WARNINGS); box != nullptr && !save) {
        box->setPlainText(warnings);
    }
    if (auto* icon = ControlAs<QLabel>(IDC_STATE_ICON); icon != nullptr && !save) {
        icon->setPixmap(m_stateIcon.pixmap(32, 32));
    }
    return dx.Ok();
}

void CContGenPropPg::ShowWarnings() {
    // Set before looking for the box, so a call made without one still takes effect in
    // OnInitDialog.
    warningsShown = true;
    if (auto* box = ControlAs<QPlainTextEdit>(IDC_WARNINGS)) {
        box->setVisible(true);
    }
}

void CContGenPropPg::SetStateIcon(const QIcon& icon) {
    // Only stored; the icon is drawn by the next UpdateData(false).
    m_stateIcon = icon;
}
