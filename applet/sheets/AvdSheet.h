// The Add Virtual Disk wizard: a modal wizard over the current controller whose pages fill one
// WizardVirtualDisk record. The sheet turns the record into a pending virtual disk of the
// controller model while a page needs the model to check or size it, deletes it again when the
// page is left, and checks at every step that this client still holds the configuration lock.
//
// Pending virtual disks never outlive the wizard: a record is freed only after its pending
// virtual disk was deleted, its answer id is reset after every delete and before every create
// (ids are positions in the model, so a stale one would name another disk), and the destructor
// clears the pending configuration and frees whatever records are left.
#pragma once

#include <array>
#include <functional>
#include <list>
#include <memory>

#include "applet/gui/WizardSheet.h"
#include "applet/sheets/AvdPage.h"
#include "applet/sheets/HeldDevices.h"
#include "applet/sheets/WizardVirtualDisk.h"
#include "model/Controller.h"

class CAvdSheet : public gui::WizardSheet {
    Q_OBJECT
  public:
    // The pages, in the order the sheet makes them.
    enum Page {
        kStep1,
        kCharacteristics,
        kCapacity,
        kRaidLevel,
        kDevices,
        kDevicesPerStripe,
        kCapacities,
        kCacheSettings,
        kAdvancedOptions,
        kSummary,
        kPageCount
    };
    static constexpr uint32_t kNoLevel = 0xFFFF;
    static constexpr int kHelpContext = 119;

    // Answers true when the configuration lock is no longer this client's.
    using LockProbe = std::function<bool()>;

    // Holds a reference on the controller for the sheet's life. The sheet starts with Step 1
    // and the Characteristics page.
    CAvdSheet(const QString& caption, QWidget* parent, CMOController* controller,
              LockProbe lockBroken, int firstPage = 0);
    ~CAvdSheet() override;

    CMOController* Controller() const { return m_controller; }

    // False (after the box, deleting the pending virtual disks and ending the run with IDOK)
    // when the lock is broken.
    bool CheckConfigurationLock();
    // Validates the record and makes its pending virtual disk; throws CGuiException on an error
    // (a managed-object error is shown first as "Invalid configuration : ").
    void CreatePendingVirtualDisk(WizardVirtualDisk& record);
    // Deletes the record's pending virtual disk; true when it is gone (or there was none). A
    // managed-object error is shown and answers false; any other error throws.
    bool DeletePendingVirtualDisk(WizardVirtualDisk& record);
    // Deletes every record's pending virtual disk and frees each record whose deletion
    // succeeded.
    void DeletePendingVirtualDisks();

    // Before a settings page is left: every record for which `changed` holds gets its pending
    // virtual disk made again, so that the model checks the new setting; then every record's
    // pending virtual disk is deleted (the records stay). Throws CGuiException.
    void HandOverChangedSettings(const std::function<bool(const WizardVirtualDisk&)>& changed);

    // The records (the wizard builds at most one); the sheet owns them.
    std::list<std::unique_ptr<WizardVirtualDisk>>& Records() { return m_records; }
    WizardVirtualDisk& AddRecord(std::unique_ptr<WizardVirtualDisk> record);
    // Frees every record without touching the model (their pending disks are gone already).
    void FreeRecords() { m_records.clear(); }

    // First-stripe devices followed by further-stripe devices.
    HeldDevices GetSelectedDevices() const;
    const HeldDevices& GetFirstStripeDevices() const { return m_firstStripe; }
    void ClearFirstStripeDevices() { m_firstStripe.Clear(); }
    void AddFirstStripeDevice(CMOPhyDevice* device) { m_firstStripe.Add(device); }
    const HeldDevices& GetStripeDevices() const { return m_furtherStripes; }
    void ClearStripeDevices() { m_furtherStripes.Clear(); }
    void AddStripeDevice(CMOPhyDevice* device) { m_furtherStripes.Add(device); }
    void ClearSelectedDevices() {
        m_firstStripe.Clear();
        m_furtherStripes.Clear();
    }

    // Adds the page to the end of the page list (a page already held is not added again) or
    // removes it. The Capacities page is made but never added: the wizard makes one disk.
    void AddWizardPage(Page page);
    void RemoveWizardPage(Page page);
    CAvdPage* WizardPage(Page page) const { return m_pages[page].get(); }

    uint32_t raidLevel = kNoLevel;
    uint32_t minDrives = 0;
    uint32_t maxDrives = 0;
    bool stripedGroups = false;
    uint32_t devicesPerStripe = 0;
    uint32_t stripeCount = 0;
    // 0 automatic, 1 custom.
    uint32_t path = 0;

    void OnHelp() override;
    // Sizes the wizard for the largest of its pages before the first page shows.
    bool OnInitDialog() override;

  private:
    // A new page of that kind, handed this sheet.
    std::unique_ptr<CAvdPage> MakePage(Page page);

    CMOController* m_controller;
    LockProbe m_lockBroken;
    std::list<std::unique_ptr<WizardVirtualDisk>> m_records;
    HeldDevices m_firstStripe;
    HeldDevices m_furtherStripes;
    std::array<std::unique_ptr<CAvdPage>, kPageCount> m_pages;
};

// The main view's Add Virtual Disk command: runs the wizard modally over the controller with
// the parent, asking lockBroken at every step. The caller holds the configuration lock.
void RunAddVirtualDiskWizard(CMOController* controller, QWidget* parent,
                             CAvdSheet::LockProbe lockBroken);
