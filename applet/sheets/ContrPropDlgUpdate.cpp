/*
 * Opens a controller's property sheet and copies the controller's data into its pages. Open
 * constructs the owner, which creates the sheet, and then runs Fill; later refreshes run Fill
 * again through Refresh. Fill queries the model value by value and turns a failed query into a
 * CGuiException through Check, apart from the alarm and warning queries. Close ends in Destroy,
 * which deletes the object, so a caller must not use the owner afterwards.
 */
#include "applet/sheets/ContrPropDlgUpdate.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <QMenu>

#include "applet/GuiException.h"
#include "applet/QUORINView.h"
#include "applet/StringIds.h"
#include "applet/gui/PostedMessage.h"
#include "applet/gui/StringTable.h"
#include "applet/sheets/PageControls.h"
#include "framework/MOStatus.h"
#include "model/Controller.h"

namespace {

constexpr const char* kSource = "ContrPropDlgUpdate";
constexpr int IDS_PROPERTIES = 61213;

// Callers pass their own __LINE__, so the exception carries the place of the query that failed.
// The next query reuses the status object, so the test belongs before it.
void Check(const CMOStatus& status, int line) {
    if (status.IsError()) {
        throw CGuiException(line, kSource, status);
    }
}

// The text of a code in a table; "<Not Available>" for a code not listed.
QString CodeText(std::initializer_list<std::pair<uint32_t, const char*>> table, uint32_t code) {
    // The first match wins. In the bus type table, code 1 gives "EISA", while code 9 runs off the
    // end to the fallback.
    for (const auto& [listed, text] : table) {
        if (listed == code) {
            return QString::fromLatin1(text);
        }
    }
    return NotAvailableText();
}

QString Rate(uint32_t megabytesPerSecond) {
    return QString::number(megabytesPerSecond) + QStringLiteral(" MB per second");
}

}  // namespace

CContrPropDlgUpdate* CContrPropDlgUpdate::Open(CMOController* controller, CControllerWnd* pane) {
    auto* owner = new CContrPropDlgUpdate(controller, pane);
    try {
        owner->Fill();
    } catch (CGuiException& exception) {
        // The owner is deleted directly, not through Destroy, so the pane hears nothing of a
        // failed Open; the destructor still releases the sheet.
        delete owner;
        exception.AddContext(__LINE__, kSource);
        throw;
    }
    return owner;
}

CContrPropDlgUpdate::CContrPropDlgUpdate(CMOController* controller, CControllerWnd* pane)
    : m_sheet(new CContrPropSheet(controller, this, pane)), m_controller(controller), m_pane(pane) {
    // Makes the sheet a top-level window although it is constructed with the pane as its parent.
    m_sheet->setWindowFlag(Qt::Window);
    m_sheet->Create();
}

CContrPropDlgUpdate::~CContrPropDlgUpdate() {
    if (m_sheet != nullptr) {
        // The sheet forgets its owner before the release, so that it cannot call into a deleted
        // object should it outlive this destructor.
        m_sheet->ForgetOwner();
        m_sheet->Release();
    }
}

void CContrPropDlgUpdate::NotifyChanged() {
    if (m_sheet != nullptr) {
        // Posting lets the refill run later from the message queue, not inside the caller that
        // announced the change.
        gui::PostMessageTo(m_sheet, gui::WM_USER_SHEET_REFRESH);
    }
}

void CContrPropDlgUpdate::Activate() {
    if (m_sheet != nullptr) {
        m_sheet->show();
        m_sheet->raise();
        m_sheet->activateWindow();
    }
}

void CContrPropDlgUpdate::Close() {
    if (m_sheet != nullptr) {
        m_sheet->hide();
    }
    Detach(false);
    Destroy();
}

void CContrPropDlgUpdate::Destroy() {
    if (m_pane != nullptr) {
        // The channel has to be read before the delete, because the destructor lets go of the
        // sheet. If the sheet is already gone, the pane gets channel 0.
        m_pane->ClearPropertySheet(m_sheet != nullptr ? m_sheet->channels.currentChannel : 0);
    }
    delete this;
}

void CContrPropDlgUpdate::Refresh() {
    // Fill dereferences m_controller, so null must be caught first. Close deletes this object,
    // which is why the method returns at once.
    if (m_controller == nullptr) {
        Close();
        return;
    }
    try {
        Fill();
    } catch (CGuiException& exception) {
        exception.AddContext(__LINE__, kSource);
        throw;
    }
}

void CContrPropDlgUpdate::Fill() {
    CMOController& controller = *m_controller;
    CQUORINView* view = m_pane != nullptr ? m_pane->GetView() : nullptr;
    CMOStatus status;

    const std::string name = controller.GetName(status);
    Check(status, __LINE__);
    m_sheet->setWindowTitle(QString::fromStdString(name) + QStringLiteral(" ") +
                            gui::LoadString(IDS_PROPERTIES, QStringLiteral("Properties")));

    CContGenPropPg& general = m_sheet->general;
    general.controllerName = TextOrNotAvailable(name);
    general.controllerType = TextOrNotAvailable(controller.GetModel(status));
    Check(status, __LINE__);
    general.hostName = TextOrNotAvailable(view != nullptr ? view->GetHostName() : std::string());
    general.address = TextOrNotAvailable(view != nullptr ? view->GetHostAddress() : std::string());
    // Only the low byte counts, so 0x102 would be taken as 2. Zero is shown as not available, and
    // the channel loop below then makes no pass.
    const uint32_t channelCount = controller.GetChannelCount(status) & 0xFF;
    Check(status, __LINE__);
    general.channelCount = channelCount == 0 ? NotAvailableText() : QString::number(channelCount);
    general.hostBusType = CodeText({{0, "PCI"}, {1, "EISA"}, {2, "ISA"}, {3, "TC"}, {4, "Unknown"}},
                                   controller.GetHostBusType(status));
    Check(status, __LINE__);
    // The integer division drops the remainder: 133500 becomes "133 MB per second". The channel
    // rates below go to Rate undivided.
    general.pciRate = Rate(controller.GetPciTransferRate(status) / 1000);
    Check(status, __LINE__);
    const uint32_t state = controller.GetState(status);
    Check(status, __LINE__);
    general.SetStateIcon(GetControllerStateIcon(state));
    general.stateText =
        state == 0   ? gui::LoadString(IDS_CONTROLLER_GOOD, QStringLiteral("Good"))
        : state == 1 ? gui::LoadString(IDS_CONTROLLER_FAILED, QStringLiteral("Failed"))
        : state == 2
            ? gui::LoadString(IDS_CONTROLLER_NOT_RESPONDING, QStringLiteral("Not Responding"))
        : state == 3 ? gui::LoadString(IDS_CONTROLLER_WARNING, QStringLiteral("Warning"))
                     : NotAvailableText();
    if (state == 3) {
        // Read without a test: a failure shows no warnings.
        CMOStatus warningStatus;
        general.warnings.clear();
        for (const std::string& warning : controller.GetWarningList(warningStatus)) {
            general.warnings += QString::fromStdString(warning) + QStringLiteral("\r\n");
        }
    }
    general.ShowWarnings();
    // General is pushed here, so a query that fails further down leaves it already updated.
    general.UpdateData(false);

    CContSetPropPg& settings = m_sheet->settings;
    // The alarm query has a status of its own that is not checked, so a failure there does not end
    // the fill.
    CMOStatus alarmStatus;
    settings.ShowControllerSetting(controller.IsAlarmEnabled(alarmStatus));
    // The shift divides by 1048576: 134217728 gives "128 MB", and anything smaller than 1048576
    // gives "0 MB".
    settings.cacheSize =
        QString::number(controller.GetCacheSize(status) >> 20) + QStringLiteral(" MB");
    Check(status, __LINE__);
    settings.cacheType =
        CodeText({{0, "Unknown"}, {1, "DRAM"}, {2, "EDRAM"}, {3, "ECC"}, {4, "Standard"}},
                 controller.GetCacheType(status));
    Check(status, __LINE__);

    CContChanPropPg& channels = m_sheet->channels;
    channels.channelCount = channelCount;
    // channels.channelCount keeps the controller's number, while at most kMaxChannels entries are
    // filled.
    const uint32_t filled = std::min<uint32_t>(channelCount, CContChanPropPg::kMaxChannels);
    // The remembered channel may belong to another controller: show only one that is filled.
    const uint32_t remembered = m_pane != nullptr ? m_pane->GetRememberedChannel() : 0;
    // With two channels filled, a remembered 1 is kept and a remembered 2 falls back to 0.
    channels.currentChannel = remembered < filled ? remembered : 0;
    for (uint32_t channel = 0; channel < filled; ++channel) {
        const auto id = static_cast<uint8_t>(channel);
        channels.busTypes[channel] =
            CodeText({{0, "Unknown"}, {1, "Differential"}, {2, "Single Ended"}, {3, "LVD"}},
                     controller.GetChannelBusType(id, status));
        Check(status, __LINE__);
        channels.busWidths[channel] = CodeText({{0, "Unknown"}, {1, "8 bits"}, {2, "16 bits"}},
                                               controller.GetChannelBusWidth(id, status));
        Check(status, __LINE__);
        channels.maxSpeeds[channel] = Rate(controller.GetChannelMaxTransferRate(id, status));
        Check(status, __LINE__);
    }

    CContBatPropPg& battery = m_sheet->battery;
    BatteryInfo info;
    controller.GetBatteryInfo(info, status);
    Check(status, __LINE__);
    // Codes without a case, such as 0 and 6, leave the state text alone, while the dates and the
    // due flag below are rewritten on every fill.
    switch (info.batteryState) {
        case 1:
            battery.batteryState = QStringLiteral("Not Present");
            break;
        case 2:
            battery.batteryState = QStringLiteral("Bad");
            break;
        case 3:
            battery.batteryState = QStringLiteral("Good");
            break;
        case 4:
            battery.batteryState = QStringLiteral("Charging");
            break;
        case 5:
            battery.batteryState = QStringLiteral("Initial Calibration");
            break;
        case 7:
            battery.batteryState = QStringLiteral("Expired");
            break;
        default:
            break;  // the previous text stays
    }
    battery.calibrationDate = TextOrNotAvailable(info.initialCalibrationDate);
    battery.replacementDate = TextOrNotAvailable(info.suggestedReplacementDate);
    battery.replacementDue = info.batteryState == 7;
    bool allowed = CQUORINView::GetSecurityMode() == CQUORINView::kMakeChanges;
    // The privilege is queried only in make-changes mode; in any other mode calibration is refused
    // without asking the controller.
    if (allowed) {
        allowed = controller.CheckPrivilegeStartBatteryCalibration(status, 0);
        Check(status, __LINE__);
    }
    battery.SetCalibrationAllowed(allowed);

    CContSupPropPg& support = m_sheet->support;
    support.vendorId = TextOrNotAvailable(controller.GetVendorId(status));
    Check(status, __LINE__);
    support.firmwareRevision = TextOrNotAvailable(controller.GetFirmwareRevision(status));
    Check(status, __LINE__);
    support.serialNumber = TextOrNotAvailable(controller.GetSerialNumber(status));
    Check(status, __LINE__);
    support.hardwareRevision = TextOrNotAvailable(controller.GetHardwareRevision(status));
    Check(status, __LINE__);
    support.biosRevision = TextOrNotAvailable(controller.GetBiosRevision(status));
    Check(status, __LINE__);

    general.UpdateData(false);
    battery.UpdateData(false);
}
