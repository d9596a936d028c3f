// The Membership page of a virtual disk's property sheet (dialog 155): the disk's member
// devices in the applet's device list, one row each, with their stripe numbers for a disk of
// several stripes, and the caption that counts them.
#pragma once

#include <QString>
#include <cstdint>

#include "applet/gui/PropertyPage.h"

class CDeviceList;

class CLogDriveMemberPropPage : public gui::PropertyPage {
  public:
    static constexpr int IDC_DEVICE_LIST = 1084;
    static constexpr int IDC_CAPTION = 1085;
    // Columns of the list (the device list's, with its Stripe column).
    enum Column { kName, kStripe, kState, kChannel, kTarget, kCapacity };

    CLogDriveMemberPropPage();

    bool UpdateData(bool save) override;

    void DeleteAllRows();
    // stripe 0: a disk of one stripe (no number shown).
    void AddRow(const QString& name, uint32_t stripe, const QString& state, uint32_t channel,
                uint32_t target, double capacityMegabytes, int smallIcon);
    int RowCount() const;
    CDeviceList* List() const;

    QString caption;
    bool showStripeColumn = false;

  protected:
    void BuildControls(QWidget* window) override;
};
