// The modeless property sheets of the controller, a virtual disk and a physical device, and the
// owner that each one has.
//
// A CPropDlgUpdate owns one sheet for one object. Its owner window keeps a list of updaters,
// tells each of them after every refresh that the object may have changed (NotifyChanged posts
// the sheet's refresh message, so the reload runs after the handler that caused it), and the
// updater leaves that list through Detach when its sheet closes. Close means: hide the sheet,
// Detach, Destroy; Destroy deletes the updater, which releases its sheet through the sheet's
// deferred release, so nothing is deleted inside the handler that is running.
//
// CModelessPropSheet gives the sheets their buttons (OK, Apply, Cancel and Help, or OK in
// Cancel's place and Help), their help and the refresh message. Every handler is an outermost
// handler: a CGuiException is reported with the applet's error box.
#pragma once

#include <QString>

#include "applet/gui/PropertySheet.h"

class CPropDlgUpdate {
  public:
    static constexpr int kPhysicalDevice = 0;
    static constexpr int kVirtualDisk = 1;
    static constexpr int kController = 2;

    virtual ~CPropDlgUpdate() = default;
    // Posts the refresh message to the sheet (to no window once the sheet is gone).
    virtual void NotifyChanged() = 0;
    // Reloads the sheet from the object, or closes it when the object is gone.
    virtual void Refresh() {}
    virtual int GetObjectKind() = 0;
    // Leaves the owner's list; `applied` tells whether the sheet closed by OK.
    virtual void Detach(bool applied) = 0;
    virtual void UpdateHook() {}
    virtual void Activate() = 0;
    // Deletes the updater (and through it the sheet).
    virtual void Destroy() = 0;
};

class CModelessPropSheet : public gui::PropertySheet {
    Q_OBJECT
  public:
    static constexpr int IDS_PROPERTIES = 61213;
    static constexpr int IDS_MODIFIED_CAPTION = 61212;
    static constexpr int IDS_DISCARD_QUESTION = 61211;

    // A sheet with the caption of the string id, shown under parent, for owner (not owned).
    CModelessPropSheet(int captionId, CPropDlgUpdate* owner, QWidget* parent, int firstPage = 0);

    bool OnInitDialog() override;
    // Lays out 4 or 2 buttons, loads the texts and asks for the caption's help button.
    virtual bool InitSheet(int buttonCount);
    bool InitWithFourButtons() { return InitSheet(4); }
    bool InitWithTwoButtons() { return InitSheet(2); }
    // The help context of a button of the sheet.
    virtual int GetHelpContext(int buttonId) const = 0;
    int HelpContext(int buttonId) const override { return GetHelpContext(buttonId); }

    void OnOK() override;
    void OnApplyNow() override;
    void OnCancel() override;
    void OnClose() override;
    void OnHelp() override;
    bool OnHelpInfo(int controlId) override;
    // The refresh message: the owner's Refresh.
    void OnRefresh();

    CPropDlgUpdate* Owner() const { return m_owner; }
    // The owner is going: the sheet calls it no more.
    void ForgetOwner() { m_owner = nullptr; }
    const QString& ModifiedCaption() const { return m_modifiedCaption; }
    const QString& DiscardQuestion() const { return m_discardQuestion; }

  private:
    // Hides the sheet and has the owner leave its list and go.
    void CloseThroughOwner(bool applied);

    QString m_modifiedCaption;
    QString m_discardQuestion;
    CPropDlgUpdate* m_owner;
};
