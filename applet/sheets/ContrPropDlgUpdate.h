// The owner of the controller's property sheet: makes the sheet, fills its pages from the
// controller and the main view, refills them after every refresh (through a posted message),
// and goes with the sheet, leaving the controller pane the channel its Channels page showed.
#pragma once

#include "applet/ControllerWnd.h"

class CContrPropSheet;
class CMOController;

class CContrPropDlgUpdate : public CControllerSheetOwner {
  public:
    // Makes, shows and fills the sheet for the pane's controller; throws CGuiException, and
    // then leaves nothing behind.
    static CContrPropDlgUpdate* Open(CMOController* controller, CControllerWnd* pane);

    void NotifyChanged() override;
    void Activate() override;
    // Hides the sheet; the pane forgets this owner, which goes with its sheet.
    void Close() override;

    // Refills every page; throws CGuiException.
    void Refresh();
    CContrPropSheet* Sheet() const { return m_sheet; }

  private:
    CContrPropDlgUpdate(CMOController* controller, CControllerWnd* pane);
    ~CContrPropDlgUpdate() override;
    void Fill();

    CContrPropSheet* m_sheet;
    CMOController* m_controller;
    CControllerWnd* m_pane;
};
