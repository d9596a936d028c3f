// CPhyDevPropDlgUpdate: the owner of one physical device's property sheet. It holds the device
// by a counted reference, fills the sheet from it (Load) and follows it through the agent's
// updates: each refresh reloads the sheet while the device is valid and still in the device
// view's controller, and closes the sheet otherwise. The device view keeps the updaters of its
// open sheets; an updater leaves that list when its sheet closes and then deletes itself.
#pragma once

#include <QPointer>

#include "applet/sheets/ModelessPropSheet.h"
#include "applet/sheets/PhyDevPropSheet.h"
#include "framework/MORef.h"
#include "model/PhyDevice.h"

class CPhysicalViewCtrl;

class CPhyDevPropDlgUpdate : public CPropDlgUpdate {
  public:
    // Opens the sheet of the device under the device view, filled, and adds the updater to the
    // view's list. When the first fill fails, the sheet and the updater are gone before the
    // CGuiException goes on.
    static CPhyDevPropDlgUpdate* Open(CMOPhyDevice* device, CPhysicalViewCtrl* view);

    // Reads the device's address (a failure throws CGuiException) and creates the sheet's
    // window modeless under the view, not yet filled.
    CPhyDevPropDlgUpdate(CMOPhyDevice* device, CPhysicalViewCtrl* view);
    // Releases the sheet (after the handler that runs) and the device.
    ~CPhyDevPropDlgUpdate() override;
    CPhyDevPropDlgUpdate(const CPhyDevPropDlgUpdate&) = delete;
    CPhyDevPropDlgUpdate& operator=(const CPhyDevPropDlgUpdate&) = delete;

    // Refills every page from the device; throws CGuiException.
    void Load();
    bool IsFor(CMOPhyDevice* device) const { return device == m_device.Get(); }

    void NotifyChanged() override;
    void Refresh() override;
    int GetObjectKind() override { return kPhysicalDevice; }
    void Detach(bool applied) override;
    void Activate() override;
    void Destroy() override { delete this; }

    CPhyDevPropSheet* Sheet() const { return m_sheet.data(); }
    CMOPhyDevice* Device() const { return m_device.Get(); }

  private:
    CPhysicalViewCtrl* m_view;
    QPointer<CPhyDevPropSheet> m_sheet;
    CMORef<CMOPhyDevice> m_device;
};
