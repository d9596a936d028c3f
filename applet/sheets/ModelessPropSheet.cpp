/*
 * Turns the sheet's buttons, help requests and posted refresh message into guarded handlers. OK,
 * Cancel and the close box meet in CloseThroughOwner, and a refresh goes to the owner's Refresh.
 * The sheet does not own its owner, so both of these paths test m_owner, which ForgetOwner sets to
 * null. A derived sheet has to send its changes before it calls OnOK or OnApplyNow here, since
 * these send nothing themselves.
 */
#include "applet/sheets/ModelessPropSheet.h"

#include "applet/GuiException.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/Ids.h"
#include "applet/gui/StringTable.h"
#include "applet/gui/WaitCursor.h"

namespace {

constexpr char kSource[] = "ModelessPropSheet";

// The controls that have no help of their own: the sheet's buttons and tab control, and the
// group and note controls of the pages.
bool HasNoHelp(int controlId) {
    static const int kIds[] = {gui::IDOK,
                               gui::IDCANCEL,
                               gui::IDHELP,
                               gui::ID_APPLY_NOW,
                               gui::ID_TAB_CONTROL,
                               1267,
                               1287,
                               1360,
                               1393,
                               1395,
                               1396};
    for (const int id : kIds) {
        if (id == controlId) {
            return true;
        }
    }
    return false;
}

}  // namespace

CModelessPropSheet::CModelessPropSheet(int captionId, CPropDlgUpdate* owner, QWidget* parent,
                                       int firstPage)
    : gui::PropertySheet(gui::LoadString(captionId), parent, firstPage), m_owner(owner) {
    Messages().On(gui::WM_USER_SHEET_REFRESH,
                  [this](std::uintptr_t, std::intptr_t) { OnRefresh(); });
}

bool CModelessPropSheet::OnInitDialog() {
    // Stays true when the set-up throws: the error is reported and the dialog still counts as
    // initialised.
    bool result = true;
    GuardHandler(__LINE__, kSource, [&] {
        gui::PropertySheet::OnInitDialog();
        result = InitSheet(4);
    });
    return result;
}

bool CModelessPropSheet::InitSheet(int buttonCount) {
    // A count other than 2 gives four buttons.
    SetButtonLayout(buttonCount == 2 ? 2 : 4);
    m_modifiedCaption =
        gui::LoadString(IDS_MODIFIED_CAPTION, QStringLiteral("Parameters Modified"));
    m_discardQuestion = gui::LoadString(
        IDS_DISCARD_QUESTION, QStringLiteral("Parameter Changes Will Be Discarded, Save Changes?"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    return true;
}

void CModelessPropSheet::CloseThroughOwner(bool applied) {
    hide();
    // Taken before the calls, because the owner's destructor may clear m_owner through
    // ForgetOwner. The sheet is hidden first since it lives on until its deferred release.
    CPropDlgUpdate* owner = m_owner;
    if (owner != nullptr) {
        owner->Detach(applied);
        owner->Destroy();  // this sheet goes after the running handler
    }
}

void CModelessPropSheet::OnOK() {
    GuardHandler(__LINE__, kSource, [&] {
        gui::WaitCursor wait;
        CloseThroughOwner(true);
    });
}

void CModelessPropSheet::OnApplyNow() {
    GuardHandler(__LINE__, kSource, [&] {
        gui::WaitCursor wait;
        EnableApply(false);
    });
}

void CModelessPropSheet::OnCancel() {
    // Unapplied changes go without a question, as they do when a refresh closes the sheet.
    GuardHandler(__LINE__, kSource, [&] { CloseThroughOwner(false); });
}

void CModelessPropSheet::OnClose() {
    OnCancel();
}

void CModelessPropSheet::OnHelp() {
    GuardHandler(__LINE__, kSource,
                 [&] { gui::ShowHelpPopup(GetHelpContext(gui::ID_HELP), this); });
}

bool CModelessPropSheet::OnHelpInfo(int controlId) {
    bool shown = false;
    GuardHandler(__LINE__, kSource, [&] {
        if (HasNoHelp(controlId)) {
            return;
        }
        // A controlId of 0 falls back to the sheet's own id.
        gui::ShowHelpPopup(controlId != 0 ? controlId : gui::ControlId(this), this);
        shown = true;
    });
    return shown;
}

void CModelessPropSheet::OnRefresh() {
    GuardHandler(__LINE__, kSource, [&] {
        // A refresh message can still be in the queue when the owner has gone; it then does
        // nothing. Refresh may also close this sheet, so no work follows the call.
        if (m_owner != nullptr) {
            m_owner->Refresh();
        }
    });
}
