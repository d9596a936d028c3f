#include "applet/sheets/LogDriveMemberPropPage.h"

#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/GuiImageLists.h"
#include "applet/gui/DataExchange.h"
#include "applet/sheets/PageControls.h"

CLogDriveMemberPropPage::CLogDriveMemberPropPage()
    : gui::PropertyPage(155, QStringLiteral("Membership")) {}

void CLogDriveMemberPropPage::BuildControls(QWidget* window) {
    auto* layout = new QVBoxLayout(window);
    auto* label = gui::MakeControl<QLabel>(window, IDC_CAPTION);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* list = gui::MakeControl<QTreeWidget>(window, IDC_DEVICE_LIST);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Stripe"),
                           QStringLiteral("State"), QStringLiteral("Drive Group"),
                           QStringLiteral("Channel"), QStringLiteral("Target"),
                           QStringLiteral("Capacity (MB)")});
    layout->addWidget(list);
}

QTreeWidget* CLogDriveMemberPropPage::List() const {
    return ControlAs<QTreeWidget>(IDC_DEVICE_LIST);
}

bool CLogDriveMemberPropPage::UpdateData(bool save) {
    if (!HasWindow() || save) {
        return true;
    }
    if (QTreeWidget* list = List()) {
        list->setColumnHidden(kStripe, !showStripeColumn);
        list->setColumnHidden(kDriveGroup, !showDriveGroupColumn);
    }
    gui::DataExchange dx(Window(), false);
    dx.Text(IDC_CAPTION, caption);
    return dx.Ok();
}

void CLogDriveMemberPropPage::DeleteAllRows() {
    if (QTreeWidget* list = List()) {
        list->clear();
    }
}

void CLogDriveMemberPropPage::AddRow(const QString& name, uint32_t stripe, const QString& state,
                                     uint32_t channel, uint32_t target, double capacityMegabytes,
                                     int smallIcon) {
    QTreeWidget* list = List();
    if (list == nullptr) {
        return;
    }
    auto* row = new QTreeWidgetItem(list);
    row->setText(kName, name);
    if (stripe != 0) {
        row->setText(kStripe, QString::number(stripe));
    }
    row->setText(kState, state);
    row->setText(kChannel, QString::number(channel));
    row->setText(kTarget, QString::number(target));
    row->setText(kCapacity, QString::number(capacityMegabytes, 'f', 3));
    if (gui::ImageList* icons = GetDeviceSmallImageList()) {
        row->setIcon(kName, icons->Icon(smallIcon));
    }
}

int CLogDriveMemberPropPage::RowCount() const {
    QTreeWidget* list = List();
    return list != nullptr ? list->topLevelItemCount() : 0;
}

int CLogDriveMemberPropPage::OnHelpHitTest(QPoint point) {
    return PageHelpHitTest(Window(), point);
}
