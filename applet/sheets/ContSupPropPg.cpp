/*
 * Shows the board's five support texts as label and value rows. The owner writes the public
 * fields, and UpdateData(false) copies them into the controls once the window exists. Nothing is
 * read back, so a save succeeds without touching the fields.
 */
#include "applet/sheets/ContSupPropPg.h"

#include <QGridLayout>

#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CContSupPropPg::CContSupPropPg() : gui::PropertyPage(160, QStringLiteral("Support")) {}

void CContSupPropPg::BuildControls(QWidget* window) {
    auto* grid = new QGridLayout(window);
    AddTextRow(grid, window, 1122, QStringLiteral("Vendor ID:"), 1119);
    AddTextRow(grid, window, 1123, QStringLiteral("Firmware revision:"), 1120);
    AddTextRow(grid, window, 1124, QStringLiteral("Serial number:"), 1121);
    AddTextRow(grid, window, 1125, QStringLiteral("Hardware revision:"), 1078);
    AddTextRow(grid, window, 1126, QStringLiteral("BIOS revision:"), 1077);
}

bool CContSupPropPg::UpdateData(bool save) {
    if (!HasWindow() || save) {
        return true;
    }
    gui::DataExchange dx(Window(), false);
    // These ids are the last arguments of the AddTextRow calls above, so the two lists must change
    // together.
    dx.Text(1121, serialNumber);
    dx.Text(1119, vendorId);
    dx.Text(1120, firmwareRevision);
    dx.Text(1078, hardwareRevision);
    dx.Text(1077, biosRevision);
    return dx.Ok();
}
