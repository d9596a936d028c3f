/*
 * Owns the wizard's pages and records and moves each record in and out of the controller's pending
 * configuration. Pages call CreatePendingVirtualDisk to have the model check a record and
 * DeletePendingVirtualDisk to take it back; the link between the two is record.answer.id, where 0
 * means that nothing is pending. Errors of the managed-object category are shown to the user here,
 * and exceptions go up to the guard of the calling page. The controller reference taken in the
 * constructor is given back as the destructor's last step.
 */
#include "applet/sheets/AvdSheet.h"

#include "applet/GuiException.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdAutoStep3.h"
#include "applet/sheets/AvdCommonStep1.h"
#include "applet/sheets/AvdCustomStep2.h"
#include "applet/sheets/AvdCustomStep3.h"
#include "applet/sheets/AvdCustomStep3A.h"
#include "applet/sheets/AvdCustomStep4.h"
#include "applet/sheets/AvdCustomStep5.h"
#include "applet/sheets/AvdCustomStep6.h"
#include "applet/sheets/AvdSummaryStep.h"
#include "framework/MOErrorInfo.h"

namespace {

constexpr const char* kSource = "AvdSheet.cpp";
constexpr int kInvalidConfiguration = 61357;

QString ErrorText(const CMOStatus& status) {
    const CMOErrorInfo* error = status.GetError();
    // Without error details the text is empty, and the message boxes show their fixed part alone.
    return error != nullptr ? QString::fromStdString(error->GetMessage()) : QString();
}

bool IsManagedObjectError(const CMOStatus& status) {
    return status.GetCategory() == MOCategory::kManagedObject;
}

}  // namespace

CAvdSheet::CAvdSheet(const QString& caption, QWidget* parent, CMOController* controller,
                     LockProbe lockBroken, int firstPage)
    : gui::WizardSheet(caption, parent, firstPage),
      m_controller(controller),
      m_lockBroken(std::move(lockBroken)) {
    m_controller->AddRef();
    // All the pages are made up front, but only two enter the wizard now. The others wait in
    // m_pages until AddWizardPage puts them in, so WizardPage can return a page that is not yet
    // part of the run.
    for (int page = 0; page < kPageCount; ++page) {
        m_pages[page] = MakePage(static_cast<Page>(page));
    }
    AddWizardPage(kStep1);
    AddWizardPage(kCharacteristics);
}

CAvdSheet::~CAvdSheet() {
    // Whatever a failed deletion left behind must not be committed by a later wizard.
    if (m_controller->IsValid()) {
        CMOStatus status;
        // The status is not looked at: a destructor has nobody to hand an error to, and the
        // teardown has to go on.
        m_controller->ClearPendingConfiguration(status);
    }
    m_records.clear();
    // Members are destroyed before the base class, so the base sheet has to let go of its page
    // pointers while the pages still exist.
    for (auto& page : m_pages) {
        if (page != nullptr) {
            RemovePage(page.get());
        }
    }
    for (auto& page : m_pages) {
        page.reset();
    }
    m_controller->Release();
}

std::unique_ptr<CAvdPage> CAvdSheet::MakePage(Page page) {
    std::unique_ptr<CAvdPage> made;
    switch (page) {
        case kStep1:
            made = std::make_unique<CAvdCommonStep1>();
            break;
        case kCharacteristics:
            made = std::make_unique<CAvdAutoStep2>();
            break;
        case kCapacity:
            made = std::make_unique<CAvdAutoStep3>();
            break;
        case kRaidLevel:
            made = std::make_unique<CAvdCustomStep2>();
            break;
        case kDevices:
            made = std::make_unique<CAvdCustomStep3>();
            break;
        case kDevicesPerStripe:
            made = std::make_unique<CAvdCustomStep3A>();
            break;
        case kCapacities:
            made = std::make_unique<CAvdCustomStep4>();
            break;
        case kCacheSettings:
            made = std::make_unique<CAvdCustomStep5>();
            break;
        case kAdvancedOptions:
            made = std::make_unique<CAvdCustomStep6>();
            break;
        case kSummary:
            made = std::make_unique<CAvdSummaryStep>();
            break;
        // Listed in place of a default, so that a compiler that checks enum switches can point out
        // a new page without a case here. It leaves the result null.
        case kPageCount:
            break;
    }
    if (made != nullptr) {
        // Pages reach the controller, the records and the lock check through this pointer, so it
        // is set before anyone else gets the page.
        made->SetSheet(this);
    }
    return made;
}

bool CAvdSheet::OnInitDialog() {
    // Stand-ins are measured, as the wizard's own pages make their windows only when shown.
    std::vector<std::unique_ptr<CAvdPage>> standIns;
    std::vector<gui::PropertyPage*> measured;
    for (int page = 0; page < kPageCount; ++page) {
        // AddWizardPage refuses the Capacities page, so its size must not enlarge the wizard.
        if (page != kCapacities) {
            standIns.push_back(MakePage(static_cast<Page>(page)));
            measured.push_back(standIns.back().get());
        }
    }
    ReservePageArea(measured);
    return gui::WizardSheet::OnInitDialog();
}

bool CAvdSheet::CheckConfigurationLock() {
    // An empty probe counts as a lock still held, so a sheet made without one never stops here.
    if (!m_lockBroken || !m_lockBroken()) {
        return true;
    }
    gui::ShowMessageBox(QStringLiteral("Cannot proceed with configuration.\n Lock has been broken "
                                       "by another client\n"),
                        gui::MessageButtons::Ok, gui::MessageIcon::None, 0, this);
    GuardHandler(__LINE__, kSource, [&] { DeletePendingVirtualDisks(); });
    // The run is over from here on, so a caller that gets false must leave its handler without
    // touching the model.
    EndDialog(gui::IDOK);
    return false;
}

void CAvdSheet::CreatePendingVirtualDisk(WizardVirtualDisk& record) {
    // A stale id from an earlier create must never name another pending disk.
    record.answer = VirtualDiskRequest{};
    CMOStatus status;
    // Ends in a throw on every path, so the code after a call to it runs only when the status is
    // good. The record's answer is then still empty, which marks it as not pending.
    const auto refuse = [&](int line) {
        if (IsManagedObjectError(status)) {
            gui::ShowMessageBox(
                gui::LoadString(kInvalidConfiguration, QStringLiteral("Invalid configuration : ")) +
                    ErrorText(status),
                gui::MessageButtons::Ok, gui::MessageIcon::Exclamation, 0, this);
        }
        throw CGuiException(line, kSource, status);
    };
    m_controller->ValidateRaidParameters(record.members.List(), record.raidLevel, status,
                                         record.stripeCount, record.size);
    if (status.IsError()) {
        refuse(__LINE__);
    }
    VirtualDiskRequest answer = m_controller->AddPendingVirtualDisk(
        record.members.List(), record.raidLevel, record.writePolicy, record.stripSize, status,
        record.stripeCount, record.size, record.rebuildPriority, record.readCache);
    if (status.IsError()) {
        refuse(__LINE__);
    }
    record.answer = std::move(answer);
}

bool CAvdSheet::DeletePendingVirtualDisk(WizardVirtualDisk& record) {
    if (record.answer.id == 0) {
        return true;
    }
    CMOStatus status;
    m_controller->DeletePendingVirtualDisk(record.answer.id, status);
    if (status.IsError()) {
        if (!IsManagedObjectError(status)) {
            throw CGuiException(__LINE__, kSource, status);
        }
        gui::ShowMessageBox(
            QStringLiteral("Pending virtual disk deletion error :") + ErrorText(status),
            gui::MessageButtons::Ok, gui::MessageIcon::Exclamation, 0, this);
        return false;
    }
    // Reached only after a successful deletion; a refused or failed one keeps the id, so that the
    // deletion can be tried again.
    record.answer = VirtualDiskRequest{};
    return true;
}

void CAvdSheet::DeletePendingVirtualDisks() {
    for (auto it = m_records.begin(); it != m_records.end();) {
        try {
            if (DeletePendingVirtualDisk(**it)) {
                // Freeing goes record by record: if the first of two deletions is refused and the
                // second succeeds, the first record stays with its id and the second is gone. An
                // exception stops the loop and leaves the later records as they were.
                it = m_records.erase(it);
            } else {
                ++it;
            }
        } catch (CGuiException& exception) {
            exception.AddContext(__LINE__, kSource);
            throw;
        }
    }
}

void CAvdSheet::HandOverChangedSettings(
    const std::function<bool(const WizardVirtualDisk&)>& changed) {
    for (auto& record : m_records) {
        if (changed(*record)) {
            // The old pending disk goes first, since creating resets the id needed to delete it.
            DeletePendingVirtualDisk(*record);
            CreatePendingVirtualDisk(*record);
        }
    }
    for (auto& record : m_records) {
        // This also takes back the disks made in the loop above: they served only to have the
        // model check the settings, which stay in the records.
        DeletePendingVirtualDisk(*record);
    }
}

WizardVirtualDisk& CAvdSheet::AddRecord(std::unique_ptr<WizardVirtualDisk> record) {
    m_records.push_back(std::move(record));
    // The list holds pointers, so the returned reference stays good while other records come and
    // go, until this record itself is freed.
    return *m_records.back();
}

HeldDevices CAvdSheet::GetSelectedDevices() const {
    HeldDevices devices(m_firstStripe);
    devices.Append(m_furtherStripes.List());
    return devices;
}

void CAvdSheet::AddWizardPage(Page page) {
    // Pages go in at the end, so putting one before a page already added means removing the later
    // page and adding it again afterwards.
    if (page != kCapacities && m_pages[page] != nullptr) {
        AddPage(m_pages[page].get());
    }
}

void CAvdSheet::RemoveWizardPage(Page page) {
    if (m_pages[page] != nullptr) {
        RemovePage(m_pages[page].get());
    }
}

void CAvdSheet::OnHelp() {
    gui::ShowHelpPopup(kHelpContext, this);
}

void RunAddVirtualDiskWizard(CMOController* controller, QWidget* parent,
                             CAvdSheet::LockProbe lockBroken) {
    // The sheet lives on the stack: when DoModal returns, its destructor clears what is still
    // pending before the caller goes on.
    CAvdSheet sheet(QString(), parent, controller, std::move(lockBroken));
    sheet.DoModal();
}
