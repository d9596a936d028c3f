/*
 * Shows a caption above a device list whose rows live only in the list control. The owner empties
 * the list, adds the rows, sets caption and showStripeColumn, and then calls UpdateData(false) to
 * show those two. Without a window the row methods do nothing and RowCount gives 0.
 */
#include "applet/sheets/LogDriveMemberPropPage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "applet/DeviceList.h"
#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CLogDriveMemberPropPage::CLogDriveMemberPropPage()
    : gui::PropertyPage(155, QStringLiteral("Membership")) {}

void CLogDriveMemberPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* label = gui::MakeControl<QLabel>(window, IDC_CAPTION);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* list = gui::MakeControl<CDeviceList>(window, IDC_DEVICE_LIST);
    // The Stripe column is there for every disk and hidden for a disk of one stripe.
    list->InitColumns(false, true);
    layout->addWidget(list);
}

CDeviceList* CLogDriveMemberPropPage::List() const {
    return ControlAs<CDeviceList>(IDC_DEVICE_LIST);
}

bool CLogDriveMemberPropPage::UpdateData(bool save) {
    if (!HasWindow() || save) {
        return true;
    }
    if (CDeviceList* list = List()) {
        // Hiding the column, instead of leaving it out, keeps the column numbers of the Column
        // enum valid for both kinds of disk.
        list->setColumnHidden(kStripe, !showStripeColumn);
    }
    gui::DataExchange dx(Window(), false);
    dx.Text(IDC_CAPTION, caption);
    return dx.Ok();
}

void CLogDriveMemberPropPage::DeleteAllRows() {
    if (CDeviceList* list = List()) {
        list->Clear();
    }
}

void CLogDriveMemberPropPage::AddRow(const QString& name, uint32_t stripe, const QString& state,
                                     uint32_t channel, uint32_t target, double capacityMegabytes,
                                     int smallIcon) {
    // A row added before the window exists is dropped, not kept for later, so the page must be
    // built before it is filled.
    if (CDeviceList* list = List()) {
        list->InsertRow(name, static_cast<int>(stripe), state, static_cast<int>(channel),
                        static_cast<int>(target), capacityMegabytes, smallIcon, QString());
    }
}

int CLogDriveMemberPropPage::RowCount() const {
    CDeviceList* list = List();
    return list != nullptr ? list->topLevelItemCount() : 0;
}
