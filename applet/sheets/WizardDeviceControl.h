// The wizard's device pages on the device view control: the enclosure picture with the wizard's
// configuration file, its bays picked by clicks. Items, types and selection states are the
// control's own, so the pages' click rules apply unchanged.
#pragma once

#include "applet/PhysicalViewCtrl.h"
#include "applet/sheets/WizardDeviceView.h"

class CWizardDeviceControl : public CPhysicalViewCtrl, public IWizardDeviceView {
    Q_OBJECT
  public:
    // Shows the controller's devices; not the main view's copy, so clicks go to onClick.
    CWizardDeviceControl(CMOController* controller, QWidget* parent);

    void LoadWizardConfiguration(uint32_t minimum) override;
    void DeselectAll() override { CPhysicalViewCtrl::DeselectAll(); }
    // Null unless the bay shows a device the wizard loaded.
    CMOPhyDevice* FindDevice(int item) override;
    void ToggleItem(int item, int type) override { CPhysicalViewCtrl::ToggleItem(item, type); }
    void ToggleItemOnClick(int item, int type, int state) override;
    void ShowSlotEmpty(int item) override { SetComponent(item, kEmptyBay, 0); }
    void ShowAllSlotsEmpty() override { CPhysicalViewCtrl::ShowAllSlotsEmpty(); }
    bool IsSelected(int item) const override;

  private:
    HeldDevices m_devices;
};

// The view a device page shows, a child of `parent` with the control id: the device view control
// when it can be created, else the plain list (the main view has reported why already).
struct WizardDeviceViewWidget {
    IWizardDeviceView* view = nullptr;
    QWidget* widget = nullptr;
};
WizardDeviceViewWidget MakeWizardDeviceView(CMOController* controller, QWidget* parent,
                                            int controlId);
