// The owner of the controller's property sheet: makes the sheet, fills its pages from the
// controller and the main view, refills them after every refresh (through a posted message),
// and goes with the sheet, leaving the controller pane the channel its Channels page showed.
#pragma once

#include <QPointer>

#include "applet/ControllerWnd.h"
#include "applet/sheets/ContrPropSheet.h"
#include "applet/sheets/ModelessPropSheet.h"

class CMOController;

class CContrPropDlgUpdate : public CPropDlgUpdate, public CControllerSheetOwner {
  public:
    // Makes, shows and fills the sheet for the pane's controller; throws CGuiException, and
    // then leaves nothing behind.
    static CContrPropDlgUpdate* Open(CMOController* controller, CControllerWnd* pane);

    // Both interfaces: post the refresh message; bring the sheet forward.
    void NotifyChanged() override;
    void Activate() override;
    // Closes the sheet as its Cancel does.
    void Close() override;

    // Refills every page; throws CGuiException.
    void Refresh() override;
    int GetObjectKind() override { return kController; }
    void Detach(bool) override {}
    // The pane keeps the channel shown and forgets this owner, which goes.
    void Destroy() override;

    CContrPropSheet* Sheet() const { return m_sheet.data(); }

  private:
    CContrPropDlgUpdate(CMOController* controller, CControllerWnd* pane);
    // Releases the sheet (after the handler that runs).
    ~CContrPropDlgUpdate() override;
    void Fill();

    QPointer<CContrPropSheet> m_sheet;
    CMOController* m_controller;
    CControllerWnd* m_pane;
};
