// CDeviceList: a report list of physical devices, one row per device name: name (with its state
// icon), optionally the stripe it belongs to, state, channel, target id, capacity and optionally
// its drive group. The owning page chooses the optional columns once (InitColumns) and adds
// devices; every AddDevice call also appends the device to the list's devices, which the page
// reads back (GetDevices).
//
// GUI thread only. The devices are held by counted references, so one that an update drops
// stays readable (it answers that it is no longer valid) until it is removed here.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <vector>

#include "framework/MORef.h"
#include "model/PhyDevice.h"
#include "model/StorageTypes.h"

class CDeviceList : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CDeviceList(QWidget* parent = nullptr);

    // Once, after the control exists: the columns and the small device-state images.
    void InitColumns(bool showDriveGroup, bool showStripe);
    // A row for the device unless a row of its name exists; the device is listed either way.
    // The device's requests are not checked: a failing one leaves its default in the row.
    void AddDevice(CMOPhyDevice* device, int stripe);
    // Appends a row in the layout InitColumns chose.
    void InsertRow(const QString& name, int stripe, const QString& state, int channel, int targetId,
                   double capacityMegabytes, int image, const QString& driveGroup);
    // Appends a row as name, state, channel, target, capacity, drive group, whatever the columns.
    void InsertRowWithoutStripe(const QString& name, const QString& state, int channel,
                                int targetId, double capacityMegabytes, int image,
                                const QString& driveGroup);
    // Whether a row's name is exactly `name` (case counts).
    bool FindByName(const QString& name) const;
    PhyDeviceList GetDevices() const;
    // Writes the stripe number into the row when the Stripe column is shown and row is not -1.
    void SetStripeNumber(int row, int stripe);
    // Takes the device off the list and deletes the row of its name; a failing name request
    // (a device an update dropped) throws CGuiException after the device left the list.
    void RemoveDevice(CMOPhyDevice* device);
    void RemoveAllDevices();
    // Deletes every row and forgets every device without asking them anything, so that devices
    // an update dropped go too.
    void Clear();

    bool ShowsDriveGroup() const { return m_showDriveGroup; }
    bool ShowsStripe() const { return m_showStripe; }

  private:
    // Appends a row of cells after the name.
    void AppendRow(const QString& name, int image, const QStringList& cells);

    bool m_showDriveGroup = false;
    bool m_showStripe = false;
    std::vector<CMORef<CMOPhyDevice>> m_devices;
};
