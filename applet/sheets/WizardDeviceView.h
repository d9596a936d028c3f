// What the wizard's device pages need of a picture of the enclosure: bays addressed by item id
// 0x10000 + channel * 256 + target id, each selected or not. The pages hold the view through
// this interface, so that tests and the plain list below can stand in for the device view
// control.
#pragma once

#include <QListWidget>
#include <cstdint>
#include <functional>

#include "applet/sheets/HeldDevices.h"
#include "model/Controller.h"

class IWizardDeviceView {
  public:
    static constexpr int kDeviceType = 0x10000;
    static constexpr int kEmptyBayType = 0x10001;
    static int ItemId(uint32_t channel, uint32_t targetId) {
        return kDeviceType + static_cast<int>(channel * 256 + targetId);
    }

    virtual ~IWizardDeviceView() = default;
    // Shows the available devices that are not failed, or none when fewer than `minimum`.
    virtual void LoadWizardConfiguration(uint32_t minimum) = 0;
    virtual void DeselectAll() = 0;
    // The device in the bay; null for none.
    virtual CMOPhyDevice* FindDevice(int item) = 0;
    // Flips the bay's selection.
    virtual void ToggleItem(int item, int type) = 0;
    virtual void ToggleItemOnClick(int item, int type, int state) = 0;
    virtual void ShowSlotEmpty(int item) = 0;
    virtual void ShowAllSlotsEmpty() = 0;
    virtual bool IsSelected(int item) const = 0;

    // Clicks: (item, type, state before the click).
    std::function<void(int, int, int)> onClick;
};

// The plain form: a list of the shown devices, one row a bay; a click on a row is a click on
// its bay.
class CWizardDeviceList : public QListWidget, public IWizardDeviceView {
    Q_OBJECT
  public:
    CWizardDeviceList(CMOController* controller, QWidget* parent);

    void LoadWizardConfiguration(uint32_t minimum) override;
    void DeselectAll() override;
    CMOPhyDevice* FindDevice(int item) override;
    void ToggleItem(int item, int type) override;
    void ToggleItemOnClick(int item, int type, int state) override;
    void ShowSlotEmpty(int item) override;
    void ShowAllSlotsEmpty() override;
    bool IsSelected(int item) const override;

    // A click on the bay, as the user's click on its row.
    void ClickItem(int item);

  private:
    QListWidgetItem* Row(int item) const;

    CMOController* m_controller;
    HeldDevices m_devices;
};
