/*
 * Shows a controller's physical devices as bays of a picture and turns mouse and focus events on
 * that picture into selection, status text, menus and property display. Attach takes the
 * controller, reads its channel and target limits, loads a picture chosen by channel count and
 * fills the bays; the wizard path does the same with available devices only. Events enter through
 * OnControlEvent, and results leave through the site, which forwards them to the storage view. The
 * marks live in the control while m_selectedItem records the chosen bay separately, so the two are
 * reconciled when the selection is read. Limits must be loaded before bays are walked.
 */
#include "applet/PhysicalViewCtrl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <algorithm>

#include "applet/ControllerWnd.h"
#include "applet/GuiException.h"
#include "applet/MainFrame.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/MessageBoxService.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/PhyDevPropDlgUpdate.h"
#include "devview/RackmapIds.h"

namespace {

constexpr char kSource[] = "PhysicalViewCtrl";
constexpr int IDS_IDLE_PROMPT = 57345;

// Callers pass their own __LINE__, so the exception records the failed call and not this helper.
// One CMOStatus is reused for several calls, which is why a check follows each of them before its
// result is used.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

// The storage window's view as the device view's site.
class CViewSite : public CDeviceViewSite {
  public:
    // The view is held as a plain pointer and is not owned, so it has to outlive this site.
    explicit CViewSite(CQUORINView* view) : m_view(view) {}
    void DeviceSelectionStarts() override {
        if (CControllerWnd* pane = m_view->ControllerPane()) {
            pane->DrawFocus(false);
        }
        m_view->SetFocusPane(CQUORINView::kFocusDevice);
    }
    void HighlightDeviceDisks(std::uint8_t channel, std::uint8_t targetId) override {
        // The two callees take the pair in opposite order: the site gets channel first, the view
        // gets target id first. Both are bytes, so the compiler would not notice a swap.
        m_view->HighlightVirtualDisksOfDevice(targetId, channel);
    }
    void SetStatusText(const QString& text) override {
        if (CMainFrame* frame = m_view->GetFrame()) {
            frame->SetMessageText(text);
        }
    }
    std::string GetHostName() override { return m_view->GetHostName(); }
    std::string GetControllerName() override { return m_view->GetControllerName(); }
    QWidget* MenuOwner() override { return m_view; }
    // The popup's commands arrive at the view, which routes them back with their guards.
    bool RunMenuCommand(int id) override {
        // Without a frame the command does not run and the result is false.
        CMainFrame* frame = m_view->GetFrame();
        return frame != nullptr && frame->Commands().Execute(id);
    }

  private:
    CQUORINView* m_view;
};

// The order is the search order: the program's own directory wins over the shared one. With the
// program in /opt/x/bin, cleanPath folds the second entry to /opt/x/share/tarvo.
QStringList DefaultPictureDirectories() {
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir::cleanPath(program + QStringLiteral("/../share/tarvo"))};
}

// The bay of a device: its channel and target id, read in that order.
std::int32_t ItemOfDevice(CMOPhyDevice& device) {
    CMOStatus status;
    const std::uint8_t target = device.GetTargetId(status);
    Check(status, __LINE__);
    const std::uint8_t channel = device.GetChannel(status);
    Check(status, __LINE__);
    return CPhysicalViewCtrl::ItemId(channel, target);
}

// An event that carries fewer arguments than expected reads as 0 in the absent places, so callers
// need not check the count.
std::int32_t ArgLong(std::span<component::CVariant> args, std::size_t index) {
    std::int32_t value = 0;
    if (index < args.size()) {
        args[index].ToI4(&value);
    }
    return value;
}

}  // namespace

// Both factors become double before the multiplication, since the byte count soon exceeds 32 bits.
// 2097152 blocks of 512 bytes give 1024.0.
double CapacityMegabytes(std::uint32_t blocks, std::uint32_t blockSize) {
    return static_cast<double>(blocks) * static_cast<double>(blockSize) / 1048576.0;
}

// A megabyte here is 1048576 bytes, but the step to gigabytes divides by 1000, so 1024.0 reads as
// 1.024 GB. Exactly 999.0 still prints as 999.000 MB. Zero is an ordinary number unless
// zeroIsNotAvailable is set. A loaded pattern has to contain the literal "%.3f", or the number
// does not appear.
QString FormatCapacity(double megabytes, bool zeroIsNotAvailable, int gigabyteId, int megabyteId) {
    if (zeroIsNotAvailable && megabytes == 0.0) {
        return gui::LoadString(IDS_NOT_AVAILABLE, QStringLiteral("<Not Available>"));
    }
    // The number goes in by substitution: the pattern is never a printf format.
    if (megabytes > 999.0) {
        return gui::LoadString(gigabyteId, QStringLiteral("%.3f GB"))
            .replace(QStringLiteral("%.3f"), QString::number(megabytes * 0.001, 'f', 3));
    }
    return gui::LoadString(megabyteId, QStringLiteral("%.3f MB"))
        .replace(QStringLiteral("%.3f"), QString::number(megabytes, 'f', 3));
}

CPhysicalViewCtrl::CPhysicalViewCtrl(QWidget* parent)
    : CRackmap(parent), m_directories(DefaultPictureDirectories()) {}

CPhysicalViewCtrl::~CPhysicalViewCtrl() {
    if (m_watched != nullptr) {
        m_watched->removeEventFilter(this);
    }
}

// The result is the low part of the component type that ShowDevice builds on kItemBase. States 1
// and 10 share view status 2, and a state without a case passes through unchanged.
std::uint32_t CPhysicalViewCtrl::MapDeviceStateToViewStatus(std::uint32_t state) {
    switch (state) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 6;
        case 3:
            return 3;
        case 4:
            return 0;
        case 5:
            return 5;
        case 6:
            return 4;
        case 10:
            return 2;
        default:
            return state;
    }
}

// The table is searched by code, so its order is free and the codes may have gaps. A code that is
// not listed gives the unknown text.
QString CPhysicalViewCtrl::GetDeviceStateText(std::uint32_t state) {
    static const struct {
        std::uint32_t state;
        int id;
        const char* text;
    } kTexts[] = {{kDeviceNoDevice, 61271, "No Device"},
                  {kDeviceFailed, 61272, "Failed"},
                  {kDeviceRemoved, 61273, "Removed"},
                  {kDeviceAvailable, 61274, "Available"},
                  {kDeviceGood, 61275, "Good"},
                  {kDeviceSpare, 61277, "Spare"},
                  {kDeviceReconstructing, 61279, "Reconstructing"},
                  {kDeviceMigrating, 61283, "Migrating"},
                  {kDeviceWarning, 61403, "Warning"},
                  {kDeviceFormatting, 61411, "Formatting"}};
    for (const auto& entry : kTexts) {
        if (entry.state == state) {
            return gui::LoadString(entry.id, QString::fromLatin1(entry.text));
        }
    }
    return gui::LoadString(IDS_DEVICE_STATE_UNKNOWN, QStringLiteral("Unknown"));
}

// The levels are sparse codes, with 0x101 for "0+1" and 0xF000 for JBOD. Unlike the two state
// texts, a level not listed gives an empty string.
QString CPhysicalViewCtrl::GetRaidLevelText(std::uint32_t level) {
    static const struct {
        std::uint32_t level;
        int id;
        const char* text;
    } kTexts[] = {{0, 61252, "0"},       {1, 61253, "1"},         {5, 61255, "5"},
                  {0x101, 61254, "0+1"}, {0xF000, 61258, "JBOD"}, {0xFFFF, 61257, "None"}};
    for (const auto& entry : kTexts) {
        if (entry.level == level) {
            return gui::LoadString(entry.id, QString::fromLatin1(entry.text));
        }
    }
    return {};
}

// The state indexes both arrays, so their entries must stay in the same order. The bound is taken
// from kIds alone; a new state needs an entry in both.
QString CPhysicalViewCtrl::GetVirtualDiskStateText(std::uint32_t state) {
    static const char* const kTexts[] = {"Failed",         "Reduced",      "Good",
                                         "Reconstructing", "Parity Check", "Initializing"};
    static const int kIds[] = {61240, 61241, 61242, 61243, 61250, 61251};
    if (state < std::size(kIds)) {
        return gui::LoadString(kIds[state], QString::fromLatin1(kTexts[state]));
    }
    return gui::LoadString(IDS_VIRTUAL_DISK_STATE_UNKNOWN, QStringLiteral("Unknown"));
}

// Counts 1 to 3 have their own picture, and everything else, zero included, takes the one for 4.
// So 2 gives d2chsmal.bpv, while 0 and 8 both give d4chsmal.bpv.
QString CPhysicalViewCtrl::MainPictureName(std::uint32_t channelCount) {
    const std::uint32_t n = channelCount >= 1 && channelCount <= 3 ? channelCount : 4;
    return QStringLiteral("d%1chsmal.bpv").arg(n);
}

QString CPhysicalViewCtrl::WizardPictureName(std::uint32_t channelCount) {
    const std::uint32_t n = channelCount >= 1 && channelCount <= 3 ? channelCount : 4;
    return QStringLiteral("d%1chwiz.bpv").arg(n);
}

// m_viewSite owns the adapter and m_site only points to it, so both change together. A null view
// leaves m_site null, which the selection and status methods test before each use.
void CPhysicalViewCtrl::SetView(CQUORINView* view) {
    m_view = view;
    m_viewSite = view == nullptr ? nullptr : std::make_unique<CViewSite>(view);
    m_site = m_viewSite.get();
}

// --- Loading ------------------------------------------------------------------------------

void CPhysicalViewCtrl::SetWizardController(CMOController* controller) {
    m_controller = CMORef<CMOController>::Share(controller);
}

// Needs m_controller to be set first; without a controller the earlier limits and picture paths
// stay as they are. The picture choice comes last because the file names depend on the channel
// count.
void CPhysicalViewCtrl::LoadControllerLimits() {
    CMOController* controller = m_controller.Get();
    if (controller == nullptr) {
        return;
    }
    CMOStatus status;
    // Only the low byte counts, in line with the one-byte channel of an item id.
    m_channelCount = controller->GetChannelCount(status) & 0xFF;
    Check(status, __LINE__);
    m_maxTargetId = controller->GetMaxTargetsPerChannel(status);
    Check(status, __LINE__);
    ChooseConfigurationFiles();
}

// names and fields are matched by index: 0 is the main picture, 1 the wizard's. Both paths are
// cleared first, so a picture that is not found leaves an empty path and not that of an earlier
// controller.
void CPhysicalViewCtrl::ChooseConfigurationFiles() {
    m_mainPicturePath.clear();
    m_wizardPicturePath.clear();
    const QString names[] = {MainPictureName(m_channelCount), WizardPictureName(m_channelCount)};
    std::string* fields[] = {&m_mainPicturePath, &m_wizardPicturePath};
    for (int i = 0; i < 2; ++i) {
        for (const QString& directory : m_directories) {
            const QFileInfo file(QDir(directory), names[i]);
            if (file.isFile()) {
                *fields[i] = file.absoluteFilePath().toStdString();
                // The first directory that holds the file wins.
                break;
            }
        }
        // A missing picture is reported but does not throw, so the search goes on to the next name
        // and loading continues.
        if (fields[i]->empty()) {
            gui::ShowMessageBox(QStringLiteral("Unable to locate the Config file, ") + names[i] +
                                    QStringLiteral(", within the search path ") +
                                    m_directories.join(QLatin1Char(':')),
                                gui::MessageButtons::Ok, gui::MessageIcon::None, 0, this);
        }
    }
}

void CPhysicalViewCtrl::ForEachBay(const std::function<void(std::int32_t)>& visit) {
    // The item id holds one byte of target id; the loop variable is wider, so a maximum of 255
    // (or more) still ends.
    const std::uint32_t lastTarget = std::min<std::uint32_t>(m_maxTargetId, 255);
    for (std::uint32_t channel = 0; channel < m_channelCount; ++channel) {
        // The maximum target id is itself a bay, hence the inclusive bound: 2 channels with a
        // maximum of 15 give 2 x 16 = 32 visits.
        for (std::uint32_t target = 0; target <= lastTarget; ++target) {
            visit(ItemId(static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(target)));
        }
    }
}

// The controller is stored before anything else because the limits, the picture choice and
// Populate all read it from m_controller. On an exception it stays stored; the error gets this
// place added and goes on to the caller.
void CPhysicalViewCtrl::Attach(CMOController* controller, bool refresh) {
    try {
        m_controller = CMORef<CMOController>::Share(controller);
        WatchFocus();
        LoadControllerLimits();
        // A refresh clears the marks but keeps m_selectedItem, so Reselect can mark the same bay
        // again afterwards. A first load drops it, since it could name a bay of another
        // controller.
        if (refresh) {
            DeselectAll();
            ClearConfiguration();
        } else {
            m_selectedItem = 0;
        }
        SetConfigurationFile(m_mainPicturePath);
        Populate();
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

// A null or invalid controller leaves the bays as they are and is not an error. A failed status
// throws, so an error midway leaves the earlier devices already drawn.
void CPhysicalViewCtrl::Populate() {
    CMOController* controller = m_controller.Get();
    if (controller == nullptr || !controller->IsValid()) {
        return;
    }
    // Held to the end of the method, because the list contains plain pointers to devices that the
    // loop goes on reading.
    ControllerAccess access(controller);
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    Check(status, __LINE__);
    for (CMOPhyDevice* device : devices) {
        ShowDevice(device);
    }
}

// Expects the controller from SetWizardController. Without one, no limits are read and no bays are
// filled, though the current wizard picture path is still passed to the control.
void CPhysicalViewCtrl::LoadWizardConfiguration(std::uint32_t minimum) {
    try {
        LoadControllerLimits();
        SetConfigurationFile(m_wizardPicturePath);
        PopulateAvailable(minimum);
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

void CPhysicalViewCtrl::PopulateAvailable(std::uint32_t minimum) {
    CMOController* controller = m_controller.Get();
    if (controller == nullptr || !controller->IsValid()) {
        return;
    }
    ControllerAccess access(controller);
    CMOStatus status;
    const PhyDeviceList devices = controller->GetAvailablePhysicalDevices(status);
    Check(status, __LINE__);
    // The minimum is compared with the whole list, before the filter below. If too few devices are
    // listed, none is shown.
    if (devices.size() < minimum) {
        return;
    }
    for (CMOPhyDevice* device : devices) {
        const bool available = device->IsAvailable(status);
        Check(status, __LINE__);
        if (!available) {
            continue;
        }
        const std::uint32_t state = device->GetState(status);
        Check(status, __LINE__);
        // A device in state 1 is left out even when it reports itself available.
        if (state != 1) {
            ShowDevice(device);
        }
    }
}

// Redraws one bay from the device's present state. The mark is read back from the control and
// passed on again, so a change of state does not unmark a chosen device.
void CPhysicalViewCtrl::ShowDevice(CMOPhyDevice* device) {
    const std::int32_t item = ItemOfDevice(*device);
    CMOStatus status;
    const std::uint32_t state = device->GetState(status);
    Check(status, __LINE__);
    const bool marked = CRackmap::GetItemState(item) > 0;
    SetComponent(item, static_cast<std::int32_t>(kItemBase | MapDeviceStateToViewStatus(state)),
                 marked ? 1 : 0);
}

void CPhysicalViewCtrl::ShowSlotEmpty(CMOPhyDevice* device) {
    // The zero mark matters: an empty bay cannot be selected or toggled, so a mark left on it
    // could not be clicked away.
    SetComponent(ItemOfDevice(*device), kEmptyBay, 0);
}

void CPhysicalViewCtrl::ShowAllSlotsEmpty() {
    ForEachBay([this](std::int32_t item) { SetComponent(item, kEmptyBay, 0); });
}

// Clears the marks only; m_selectedItem survives, which is what lets Reselect restore the bay.
// ForgetSelection is the variant that drops the recorded item and device as well.
void CPhysicalViewCtrl::DeselectAll() {
    ForEachBay([this](std::int32_t item) { SetItemState(item, 0); });
}

void CPhysicalViewCtrl::ForgetSelection() {
    DeselectAll();
    m_selectedItem = 0;
    m_selectedDevice = {};
}

// Returns whether the bay is marked afterwards, so false means either unmarked or empty. Other
// marks are left alone, which allows several devices to be chosen, unlike SelectItem.
bool CPhysicalViewCtrl::ToggleItem(std::int32_t item, std::int32_t type) {
    if (type == kEmptyBay) {
        return false;
    }
    const bool mark = CRackmap::GetItemState(item) <= 0;
    SetItemState(item, mark ? 1 : 0);
    return mark;
}

bool CPhysicalViewCtrl::ToggleItemOnClick(const MouseEvent& event) {
    if (event.type == kEmptyBay) {
        return false;
    }
    // Uses the mark state delivered with the click, where ToggleItem asks the control for it.
    const bool mark = event.state <= 0;
    SetItemState(event.item, mark ? 1 : 0);
    return mark;
}

// --- Selection ------------------------------------------------------------------------------

void CPhysicalViewCtrl::SelectItem(std::int32_t item) {
    if (m_site != nullptr) {
        m_site->DeviceSelectionStarts();
    }
    // All marks go before the new one is set, which keeps the selection to a single bay.
    DeselectAll();
    SetItemState(item, 1);
    if (m_site != nullptr) {
        // The item id is split again into channel (bits 8 to 15) and target id (low byte): 0x0203
        // means channel 2, target 3.
        m_site->HighlightDeviceDisks(static_cast<std::uint8_t>(item >> 8),
                                     static_cast<std::uint8_t>(item));
    }
}

// Puts back the mark and the disk highlight of the recorded bay without announcing a new selection
// to the site. Zero stands for no selection and gives false.
bool CPhysicalViewCtrl::Reselect() {
    if (m_selectedItem == 0) {
        return false;
    }
    SetItemState(m_selectedItem, 1);
    if (m_site != nullptr) {
        m_site->HighlightDeviceDisks(static_cast<std::uint8_t>(m_selectedItem >> 8),
                                     static_cast<std::uint8_t>(m_selectedItem));
    }
    return true;
}

// The control's mark decides: if the recorded bay is no longer marked, the record is reset to 0
// here. The call can therefore change m_selectedItem, not just read it.
std::int32_t CPhysicalViewCtrl::GetSelectedItem() {
    if (CRackmap::GetItemState(m_selectedItem) < 1) {
        m_selectedItem = 0;
    }
    return m_selectedItem;
}

// An item with no device, or a missing or invalid controller, gives an empty reference. A match is
// shared while the bracket is still open, so the result does not depend on the list after it
// closes.
CMORef<CMOPhyDevice> CPhysicalViewCtrl::FindDevice(std::int32_t item) {
    CMOController* controller = m_controller.Get();
    if (controller == nullptr || !controller->IsValid()) {
        return {};
    }
    // One bracket over the walk: no update replaces the list or frees a device meanwhile.
    ControllerAccess access(controller);
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    Check(status, __LINE__);
    for (CMOPhyDevice* device : devices) {
        if (ItemOfDevice(*device) == item) {
            return CMORef<CMOPhyDevice>::Share(device);
        }
    }
    return {};
}

// Looks for the same device object, not for the same bay, so another device put in its place does
// not count. The device is dereferenced before the list is searched, so the caller must be holding
// it.
bool CPhysicalViewCtrl::IsDevicePresent(CMOPhyDevice* device) {
    CMOController* controller = m_controller.Get();
    if (device == nullptr || !device->IsValid() || controller == nullptr ||
        !controller->IsValid()) {
        return false;
    }
    ControllerAccess access(controller);
    CMOStatus status;
    const PhyDeviceList devices = controller->GetPhysicalDevices(status);
    Check(status, __LINE__);
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

namespace {

QString FormatStatusText(const QString& name, const QString& state, const QString& capacity,
                         const QString& vendor, const QString& product, const QString& firmware) {
    return QStringLiteral("Name:") + name + QStringLiteral("  State:") + state +
           QStringLiteral("  Capacity:") + capacity + QStringLiteral("  VendorID:") + vendor +
           QStringLiteral(" ProdID:") + product + QStringLiteral("  FWRev:") + firmware;
}

}  // namespace

// A bay without a device gives the idle prompt, so moving the mouse off a device also clears its
// details from the status bar.
QString CPhysicalViewCtrl::StatusText(std::int32_t item) {
    const CMORef<CMOPhyDevice> device = FindDevice(item);
    if (!device) {
        return gui::LoadString(IDS_IDLE_PROMPT, QStringLiteral("For Help, press F1"));
    }
    CMOStatus status;
    const std::string name = device->GetName(status);
    Check(status, __LINE__);
    const std::string vendor = device->GetVendorId(status);
    Check(status, __LINE__);
    const std::string product = device->GetProductId(status);
    Check(status, __LINE__);
    const std::string firmware = device->GetFirmwareRevision(status);
    Check(status, __LINE__);
    const std::uint32_t state = device->GetState(status);
    Check(status, __LINE__);
    const std::uint32_t blockSize = device->GetBlockSize(status);
    Check(status, __LINE__);
    const std::uint32_t blocks = device->GetCapacityBlocks(status);
    Check(status, __LINE__);
    return FormatStatusText(QString::fromStdString(name), GetDeviceStateText(state),
                            FormatCapacity(CapacityMegabytes(blocks, blockSize), false),
                            QString::fromStdString(vendor), QString::fromStdString(product),
                            QString::fromStdString(firmware));
}

// Builds a sample line for measuring. The longest state text among codes 0 to 6 is chosen by
// character count, not by pixels. The largest 32-bit block count at 512 bytes is about 2097152 MB
// and prints as 2097.152 GB.
QString CPhysicalViewCtrl::WidestStatusText() {
    QString state;
    for (std::uint32_t code = 0; code <= 6; ++code) {
        if (GetDeviceStateText(code).size() > state.size()) {
            state = GetDeviceStateText(code);
        }
    }
    // Digits are as wide as the capitals of most fonts on average.
    return FormatStatusText(QStringLiteral("DISK(0,15,0)"), state,
                            FormatCapacity(CapacityMegabytes(0xFFFFFFFFu, 512), false),
                            QString(8, QLatin1Char('0')), QString(16, QLatin1Char('0')),
                            QString(4, QLatin1Char('0')));
}

// Sends the text to the site and returns nothing; without a site the text is built and dropped.
void CPhysicalViewCtrl::GetStatusText(std::int32_t item) {
    try {
        const QString text = StatusText(item);
        if (m_site != nullptr) {
            m_site->SetStatusText(text);
        }
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

// --- Events ---------------------------------------------------------------------------------

void CPhysicalViewCtrl::WatchFocus() {
    // Focus arrives at the control's window: watch it once it exists.
    if (QWidget* window = ControlWindow(); window != nullptr && window != m_watched) {
        m_watched = window;
        window->installEventFilter(this);
    }
}

void CPhysicalViewCtrl::OnControlEvent(component::DISPID id, std::span<component::CVariant> args) {
    // Repeated here because the control's window may not have existed yet when Attach ran.
    WatchFocus();
    if (id == rackmap::EVENT_KEYUP) {
        return;
    }
    const MouseEvent event{ArgLong(args, 0), ArgLong(args, 1), ArgLong(args, 2),
                           ArgLong(args, 3), ArgLong(args, 4), ArgLong(args, 5)};
    // Only the main view acts on events itself. Other copies, such as the wizard's, pass the event
    // to their handler, if one is set, and nothing is selected here.
    if (gui::ControlId(this) != kMainViewControlId) {
        if (m_eventHandler) {
            m_eventHandler(id, event);
        }
        return;
    }
    GuardHandler(__LINE__, kSource, [&] {
        switch (id) {
            case rackmap::EVENT_LMOUSEBUTTON:
                OnLMouseButton(event);
                break;
            case rackmap::EVENT_LMOUSEDBLCLICK:
                OnLMouseDblClick(event);
                break;
            case rackmap::EVENT_RMOUSEBUTTON:
                OnRMouseButton(event);
                break;
            case rackmap::EVENT_MMOVE:
                GetStatusText(event.item);
                break;
            default:
                break;
        }
    });
}

void CPhysicalViewCtrl::OnLMouseButton(const MouseEvent& event) {
    if (event.type == kEmptyBay) {
        return;
    }
    SelectItem(event.item);
    // SelectItem only marks the bay; this record is what Reselect and GetSelectedDevice work from.
    // It is written last, so an exception while selecting leaves the earlier value.
    m_selectedItem = event.item;
}

void CPhysicalViewCtrl::OnLMouseDblClick(const MouseEvent& event) {
    if (event.type == kEmptyBay) {
        return;
    }
    // The bay is selected first, so the properties are requested with this device as the current
    // one.
    OnLMouseButton(event);
    ShowProperties();
}

void CPhysicalViewCtrl::OnRMouseButton(const MouseEvent& event) {
    if (event.type == kEmptyBay) {
        return;
    }
    SelectItem(event.item);
    // The event's coordinates belong to the control's window, so that window converts them to
    // screen coordinates. This widget stands in when there is none.
    QWidget* window = ControlWindow();
    const QPoint point(event.x, event.y);
    ShowContextMenu(window != nullptr ? window->mapToGlobal(point) : mapToGlobal(point),
                    event.item);
}

bool CPhysicalViewCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watched && event->type() == QEvent::FocusIn) {
        OnSetFocus(static_cast<QFocusEvent*>(event)->reason());
    }
    // The event is only observed: it goes on to the base class, so the control still receives its
    // focus.
    return CRackmap::eventFilter(watched, event);
}

void CPhysicalViewCtrl::OnSetFocus(Qt::FocusReason reason) {
    // The wizard's copies keep the marks of the chosen devices when they take the focus.
    if (gui::ControlId(this) != kMainViewControlId) {
        return;
    }
    GuardHandler(__LINE__, kSource, [&] {
        // Focus given back when a window or a popup closes is no move of the user's.
        const bool moved = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                           reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        if (moved && m_site != nullptr) {
            m_site->DeviceSelectionStarts();
        }
        // With no recorded bay, any remaining mark is stale and is cleared. A recorded selection
        // keeps its mark when the focus returns.
        if (m_selectedItem == 0) {
            DeselectAll();
        }
    });
}

CMOPhyDevice* CPhysicalViewCtrl::GetSelectedDevice() {
    // GetSelectedItem has to run first, because it may reset m_selectedItem. The member keeps a
    // reference to the device, so the plain pointer returned relies on it only until the next call
    // or ForgetSelection replaces it.
    m_selectedDevice = GetSelectedItem() != 0 ? FindDevice(m_selectedItem) : CMORef<CMOPhyDevice>();
    return m_selectedDevice.Get();
}

bool CPhysicalViewCtrl::HasKeyboardFocus() {
    const QWidget* focus = QApplication::focusWidget();
    // The focus may sit on the control's inner window, and isAncestorOf does not count the widget
    // itself, so both cases are tested.
    return focus != nullptr && (focus == this || isAncestorOf(focus));
}

// --- Open device sheets ---------------------------------------------------------------------

bool CPhysicalViewCtrl::AddUpdater(CPhyDevPropDlgUpdate* updater) {
    // The list does not own its entries, so a sheet must be removed before it is destroyed.
    // Duplicates are not filtered: one added twice is notified twice and needs two removals.
    m_updaters.push_back(updater);
    return true;
}

bool CPhysicalViewCtrl::RemoveUpdater(CPhyDevPropDlgUpdate* updater) {
    const auto found = std::find(m_updaters.begin(), m_updaters.end(), updater);
    if (found == m_updaters.end()) {
        // False means the sheet was not registered, and the list is unchanged.
        return false;
    }
    m_updaters.erase(found);
    return true;
}

void CPhysicalViewCtrl::NotifyUpdaters() {
    // Notifying only posts; a copy still guards against a list changed meanwhile.
    const std::vector<CPhyDevPropDlgUpdate*> updaters = m_updaters;
    for (CPhyDevPropDlgUpdate* updater : updaters) {
        updater->NotifyChanged();
    }
}

CPhysicalViewCtrl* InstallDeviceView(CQUORINView* view) {
    // The view is the parent, so Qt deletes the control together with it; callers must not delete
    // the returned pointer.
    auto* devices = new CPhysicalViewCtrl(view);
    // Set before Create, so the site is in place by the time the control exists. The id given to
    // Create is the one that OnControlEvent and OnSetFocus test to recognise the main view.
    devices->SetView(view);
    devices->Create(QStringLiteral("DeviceView"), QRect(0, 0, 400, 150), view,
                    CPhysicalViewCtrl::kMainViewControlId);
    view->InstallDeviceView(devices);
    return devices;
}
