// What the two device pages of the custom path share: the device view, the list of picked
// devices and the click rules. Available devices are picked one by one, the members of an
// existing drive group only all together, never both kinds at once.
#pragma once

#include "applet/sheets/AvdPage.h"
#include "applet/sheets/HeldDevices.h"

class CDeviceList;
class IWizardDeviceView;

class CAvdDevicePage : public CAvdPage {
  public:
    CAvdDevicePage(int templateId, QString caption, const char* sourceFile, int listId, int viewId,
                   bool stripeColumn)
        : CAvdPage(templateId, std::move(caption), sourceFile),
          m_listId(listId),
          m_viewId(viewId),
          m_stripeColumn(stripeColumn) {}

    // A click on a bay; state is the bay's selection before the click (0 unselected).
    void OnDeviceClicked(int item, int type, int state);
    // The listed devices, in the order they were picked.
    const HeldDevices& ListedDevices() const { return m_listed; }
    IWizardDeviceView* DeviceView() const { return m_view; }

  protected:
    // The view and the list, each under its label, at the end of the layout.
    void BuildDeviceControls(QWidget* window, class QVBoxLayout* layout, const QString& viewLabel);
    // The stripe number a newly picked device's row gets (0 without a stripe column).
    virtual int NewRowStripe() const { return 0; }
    // After a row was removed, and after every click.
    virtual void AfterRemoval() {}
    virtual void AfterClick() = 0;

    // Adds a row unless one of that name is listed. Throws CGuiException.
    void AddDeviceRow(CMOPhyDevice* device, int stripe);
    void ClearRows();
    CDeviceList* Rows() const;
    // The bay of the device. Throws CGuiException.
    static int ItemOf(CMOPhyDevice* device);
    // Loads the view with the wizard's devices and empties the list; mode back to 0.
    void ResetView();

    IWizardDeviceView* m_view = nullptr;
    HeldDevices m_listed;
    // 0 nothing chosen, 1 a drive group chosen, 2 available devices chosen.
    int m_mode = 0;

  private:
    void RemoveDeviceRow(CMOPhyDevice* device);

    int m_listId;
    int m_viewId;
    bool m_stripeColumn;
};
