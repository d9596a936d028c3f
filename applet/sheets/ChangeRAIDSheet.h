// The Change RAID sheet: a new RAID level for a virtual disk, or devices added to or removed
// from it. It is kept for its page switching only: the virtual-disk pane never offers it, and
// no page reads the virtual disk or sends a change, so a run changes nothing.
#pragma once

#include <memory>

#include "applet/gui/WizardSheet.h"
#include "applet/sheets/AvdPage.h"

class IWizardDeviceView;
class CMOController;

// Page 179: the new level.
class CChangeRAIDLevelPropPage : public gui::PropertyPage {
  public:
    static constexpr int kTemplate = 179;
    static constexpr int IDC_RAID1 = 114;
    static constexpr int IDC_RAID3 = 115;
    static constexpr int IDC_RAID5 = 103;
    static constexpr int IDC_DESCRIPTION = 1167;

    CChangeRAIDLevelPropPage();
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    int OnWizardNext() override;
    bool LevelChosen() const { return m_flag; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    bool m_flag = false;
};

// Page 180: devices to add (or, in the derived page, to remove), picked on a device view.
class CChangeRAIDCapacityPropPage : public gui::PropertyPage {
  public:
    static constexpr int kTemplate = 180;
    static constexpr int IDC_DEVICE_LIST = 1074;
    static constexpr int IDC_DEVICE_VIEW = 1174;
    static constexpr int IDC_BUTTON = 1189;
    static constexpr int IDC_TEXT = 1173;

    explicit CChangeRAIDCapacityPropPage(CMOController* controller,
                                         QString caption = QStringLiteral("Change RAID Capacity"));
    bool OnInitDialog() override;
    bool OnSetActive() override;
    // A click on a bay (see the wizard's device pages).
    void OnDeviceClicked(int item, int type, int state);
    int RowCount() const;
    IWizardDeviceView* DeviceView() const { return m_view; }

  protected:
    void BuildControls(QWidget* window) override;

  private:
    CMOController* m_controller;
    IWizardDeviceView* m_view = nullptr;
};

class CChangeRAIDRemoveCapPropPage : public CChangeRAIDCapacityPropPage {
  public:
    explicit CChangeRAIDRemoveCapPropPage(CMOController* controller);
    bool OnInitDialog() override;
};

class CChangeRAIDSheet : public gui::WizardSheet {
    Q_OBJECT
  public:
    CChangeRAIDSheet(int captionId, QWidget* parent, CMOController* controller, int firstPage = 0);
    ~CChangeRAIDSheet() override;

    void AddLevelPage();
    void AddCapacityPage();
    void AddRemoveCapacityPage();
    // Shows the add-capacity page in place of the remove page, or the other way round.
    void ShowAddCapacityPage();
    void ShowRemovePage();
    // A capacity page's list became non-empty (the other capacity page goes) or empty (it
    // comes back).
    void OnCapacityListChanged(CChangeRAIDCapacityPropPage* page, bool hasRows);

    CChangeRAIDCapacityPropPage* CapacityPage() const { return m_addPage.get(); }
    CChangeRAIDCapacityPropPage* RemovePageObject() const { return m_removePage.get(); }

  private:
    static bool AmongFirstThree(int index) { return index >= 0 && index < 3; }
    // The add-capacity or remove page, made when absent.
    CChangeRAIDCapacityPropPage* MakeCapacityPage(bool remove);
    // Adds that page unless it is among the first three, and takes the other one out of them.
    void Exchange(bool remove);

    int m_captionId;
    CMOController* m_controller;
    // The sheet owns the pages it makes on demand.
    std::unique_ptr<CChangeRAIDCapacityPropPage> m_addPage;
    std::unique_ptr<CChangeRAIDCapacityPropPage> m_removePage;
    std::unique_ptr<CChangeRAIDCapacityPropPage> m_capacityCommandPage;
    std::unique_ptr<CChangeRAIDLevelPropPage> m_levelPage;
};
