// The Devices page of the custom path: the member devices (for RAID 0+1 and 0+5 the first
// stripe), picked one by one among available devices or as a whole existing drive group.
#pragma once

#include <QString>

#include "applet/sheets/AvdPage.h"
#include "applet/sheets/HeldDevices.h"

class IWizardDeviceView;

class CAvdCustomStep3 : public CAvdPage {
  public:
    static constexpr int kTemplate = 174;
    static constexpr int IDC_DEVICE_LIST = 1056;
    static constexpr int IDC_DEVICE_VIEW = 1140;
    static constexpr int IDC_INSTRUCTION = 1057;

    CAvdCustomStep3();

    bool OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;

    // A click on a bay; state is the bay's selection before the click (0 unselected).
    void OnDeviceClicked(int item, int type, int state);
    // The listed devices, in the order they were picked.
    const HeldDevices& ListedDevices() const { return m_listed; }
    IWizardDeviceView* DeviceView() const { return m_view; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    void AddDeviceRow(CMOPhyDevice* device);
    void RemoveDeviceRow(CMOPhyDevice* device);
    void ClearRows();
    void UpdateWizardButtons();
    // The bay of the device. Throws CGuiException.
    static int ItemOf(CMOPhyDevice* device);

    IWizardDeviceView* m_view = nullptr;
    HeldDevices m_listed;
    // 0 nothing chosen, 1 a drive group chosen, 2 available devices chosen.
    int m_mode = 0;
};
