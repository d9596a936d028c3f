// Bring-up and teardown of CControllerHardware, and the board's identity.
#include "hardware/ControllerHardware.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <thread>

#include "hardware/HardwareStatus.h"

using hw::DeviceAddress;
using hw::Fail;

namespace {

constexpr uint32_t kBringUpSeconds = 120;
constexpr const char* kBringUpTimerText =
    "The amount of time allocated to create the Hardware object to communication to this "
    "controller expired resulting in the controller being reset";
constexpr const char* kUnsupportedText = "Unsupported i2o controller";
// The identity fields adjoin: the name fills bytes 2 to 25, the revision 26 to 33, the serial
// format byte 34 and the serial number 35 to 46. A change to one length shifts the offsets after
// it.
constexpr uint32_t kModuleNameOffset = 2;
constexpr uint32_t kModuleNameBytes = 24;
constexpr uint32_t kRevisionOffset = 26;
constexpr uint32_t kRevisionBytes = 8;
constexpr uint32_t kSerialFormatOffset = 34;
constexpr uint32_t kSerialOffset = 35;
constexpr uint32_t kSerialBytes = 12;
constexpr uint32_t kMemorySerialItem = 3;
constexpr uint32_t kMemorySerialRead = 512;
// The serial number in board memory takes bytes 128 to 159 of the block read, well inside its 512
// bytes.
constexpr uint32_t kMemorySerialOffset = 0x80;
constexpr uint32_t kMemorySerialBytes = 32;
constexpr uint16_t kMemoryRead = 0x101;

// `code` must be lower case and exactly 6 characters long, because IdentifyController lowers the
// board's name and compares 6 characters of it.
struct BoardModelName {
    const char* code;
    const char* model;
};
constexpr BoardModelName kBoards[] = {
    {"qx5710", "Ruska"}, {"qx5711", "Tarvo"}, {"qx5811", "Melde"}};

// `length` bytes at `bytes`, cut at the first NUL.
std::string TextUpToNul(const uint8_t* bytes, size_t length) {
    const auto* begin = reinterpret_cast<const char*>(bytes);
    // A field filled to its last byte has no NUL, so the search for one is bounded by the field's
    // length.
    return std::string(begin, strnlen(begin, length));
}

bool HasNonBlank(const std::string& text) {
    // The cast matters: isspace is undefined for a negative char, which a board byte above 0x7F
    // can become. An empty text counts as blank.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

// Fails with `text` and the operator's explanation `why` (the text itself when empty).
void Refuse(CMOStatus& status, std::string& explanation, const std::string& text,
            const std::string& why = "") {
    Fail(status, text);
    explanation = why.empty() ? text : why;
}

// Cancels the bring-up timer on every way out of the bring-up.
class CBringUpTimer {
  public:
    // An id of 0 means that there is nothing to cancel, either for want of a service or because
    // AddTimer answered 0.
    CBringUpTimer(CControllerTimerService* service, CPassThroughHandle* handle)
        : service_(service),
          id_(service != nullptr ? service->AddTimer(kBringUpSeconds, handle, kBringUpTimerText)
                                 : 0) {}
    ~CBringUpTimer() {
        if (service_ != nullptr && id_ != 0) {
            service_->CancelTimer(id_);
        }
    }
    // A copy would cancel the same timer a second time, and do so while the first object still
    // relies on it.
    CBringUpTimer(const CBringUpTimer&) = delete;
    CBringUpTimer& operator=(const CBringUpTimer&) = delete;

  private:
    CControllerTimerService* service_;
    uint32_t id_;
};

}  // namespace

CControllerHardware::CControllerHardware(const std::string& devicePath, int binaryLogging,
                                         std::string& explanation, CMOStatus& status,
                                         CControllerTimerService* resetTimers,
                                         hw::HardwareEnvironment environment) {
    // Runs before the status is looked at, so that even an object that opens nothing has its
    // environment functions in place.
    Init(std::move(environment));
    explanation.clear();
    if (status.IsError()) {
        return;
    }
    devicePath_ = devicePath;
    commandHandle_ = env_.open(devicePath);
    if (commandHandle_ == nullptr) {
        Fail(status, "Unable to open communication pipe to controller");
        return;
    }
    // The event wait blocks on a handle of its own, which leaves the command handle free for other
    // requests, among them the one that ends the wait.
    eventHandle_ = env_.open(devicePath);
    if (eventHandle_ == nullptr) {
        // Dropping the first handle as well keeps the object from being half open: Reachable()
        // then refuses each operation that asks it.
        commandHandle_.reset();
        Fail(status, "Unable to open communication pipe to controller for asynchronous events");
        return;
    }
    i2o_.reset(new (std::nothrow) CI2OInterface());
    const char* interfaceText = nullptr;
    if (i2o_ == nullptr) {
        interfaceText =
            "Unable to create the i2o interface object to communicate with the i2o controller";
    } else if (!i2o_->IsValid()) {
        // An unusable interface is dropped, so that elsewhere a non-null i2o_ is enough to show
        // that the interface can be used.
        i2o_.reset();
        interfaceText = "I2O Interface object was unable to obtain required resources.";
    }
    if (interfaceText != nullptr) {
        Fail(status, interfaceText);
        explanation = interfaceText;
        return;
    }
    // Started only once the handle it watches exists. As a local object it is cancelled when the
    // constructor ends, whether BringUp succeeded or not.
    CBringUpTimer timer(resetTimers, commandHandle_.get());
    BringUp(binaryLogging, explanation, status);
}

void CControllerHardware::Reconnect(std::string& explanation, CMOStatus& status,
                                    CControllerTimerService* resetTimers) {
    explanation.clear();
    if (status.IsError()) {
        return;
    }
    // BringUp creates the mutex as its last step, so a missing one shows that an earlier step
    // failed and that the copies may be incomplete.
    if (i2o_ == nullptr || eventMutex_ == nullptr) {
        Fail(status, "The controller was never brought up, so it cannot be reached again");
        return;
    }
    // Both handles before either is replaced: a board that answers one open only is not back.
    std::unique_ptr<CPassThroughHandle> command = env_.open(devicePath_);
    std::unique_ptr<CPassThroughHandle> event =
        command != nullptr ? env_.open(devicePath_) : nullptr;
    if (command == nullptr || event == nullptr) {
        Fail(status, "Unable to open communication pipe to controller");
        return;
    }
    commandHandle_ = std::move(command);
    eventHandle_ = std::move(event);
    // Created after the handles were exchanged, because the timer is given a plain pointer and has
    // to watch the new command handle.
    CBringUpTimer timer(resetTimers, commandHandle_.get());
    CheckBoard(explanation, status);
    if (status.IsOk()) {
        // The board may report another log size after its return, so the buffer is sized anew,
        // though only for a board that passed the checks. The event mutex is kept as it is.
        AllocateLogBuffer();
    }
}

bool CControllerHardware::AnswersAgain() const {
    std::unique_ptr<CPassThroughHandle> handle = env_.open(devicePath_);
    if (handle == nullptr) {
        return false;
    }
    CI2OInterface i2o;
    // Declared after the handle and the interface it refers to, so it is destroyed before them.
    // The interface's validity is tested before the identity request is sent over it.
    const CBareBoard probe(handle.get(), i2o);
    uint8_t identity[kDdmIdentityBytes] = {};
    return i2o.IsValid() && GetDdmIdentity(probe.Context(), identity) == I2OResult::kOk;
}

// Reports no error of its own: if the interface cannot be made, i2o_ stays null and operations
// fail later through Reachable(). There is no event handle, so WaitForEvent fails without a read.
CControllerHardware::CControllerHardware(std::unique_ptr<CPassThroughHandle> commandHandle,
                                         hw::HardwareEnvironment environment)
    : commandHandle_(std::move(commandHandle)) {
    Init(std::move(environment));
    i2o_.reset(new (std::nothrow) CI2OInterface());
    if (i2o_ != nullptr && !i2o_->IsValid()) {
        i2o_.reset();
    }
    eventMutex_ = CMOMutex::Create(false);
}

// The interface goes before the handles, the same order that the reverse of the member
// declarations would give. env_ is the first member and so outlives them, along with the
// pass-through backend it holds.
CControllerHardware::~CControllerHardware() {
    eventMutex_.reset();
    i2o_.reset();
    eventHandle_.reset();
    commandHandle_.reset();
}

// Fills only the members the caller left empty. `log` stays empty if not given, which is why Log()
// tests it before the call.
void CControllerHardware::Init(hw::HardwareEnvironment environment) {
    env_ = std::move(environment);
    if (!env_.open) {
        // The default backend is made only when it is needed: a caller that supplies `open` but no
        // `passThrough` gets no backend here.
        if (env_.passThrough == nullptr) {
            env_.passThrough = MakeDefaultPassThroughBackend();
        }
        // The lambda holds its own share of the backend, so the backend lives at least as long as
        // env_.open does.
        env_.open = [backend = env_.passThrough](std::string_view path) {
            return OpenPassThrough(*backend, path);
        };
    }
    if (!env_.sleep) {
        env_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    }
    if (!env_.binaryLog) {
        env_.binaryLog = [](CPassThroughHandle* handle, uint32_t context, const uint8_t* record,
                            uint32_t length) {
            return LogToBinaryLog(handle, context, record, length);
        };
    }
    if (!env_.tags) {
        env_.tags = MakeSystemTagSource();
    }
    if (!env_.notifyConfigurationChange) {
        env_.notifyConfigurationChange = [](CPassThroughHandle* handle) {
            return NotifyHostConfigurationChange(handle);
        };
    }
}

// The steps build on each other: the checks fill the information block, the LCT is the source of
// the device map and of the arrays, and the event mutex comes last. The first failure ends the
// bring-up and leaves in place what was read until then.
void CControllerHardware::BringUp(int binaryLogging, std::string& explanation, CMOStatus& status) {
    CheckBoard(explanation, status);
    if (status.IsError()) {
        return;
    }
    auto refuse = [&](const std::string& text) { Refuse(status, explanation, text); };
    // Keeps the error a called step left, and sets the explanation.
    auto explain = [&](const std::string& why) {
        if (status.IsError()) {
            explanation = why;
            return true;
        }
        return false;
    };
    // Comes before the LCT is read, so that the copies made below already show the failed hot
    // spares as failed devices.
    Refresh(status);
    if (explain("Failed to convert Failed HotSpares to Failed Devices")) {
        return;
    }
    if (ReadLct(Board()) != I2OResult::kOk) {
        return refuse("Failed to obtain i2o LCT from controller");
    }
    BuildDeviceMap(status, binaryLogging, 1);
    if (explain("Failed to obtain physical device information from the controller")) {
        return;
    }
    std::string hostOwned;
    // Gathers every offending device before refusing, so the operator sees them all at once, for
    // instance "Disk(0,3,0), Disk(1,5,0)" for channel, target and LUN.
    for (const DeviceMapEntry& e : map_) {
        if (e.mapState == kMapStateHostOwned) {
            hostOwned += (hostOwned.empty() ? "" : ", ") + std::string("Disk(") +
                         std::to_string(e.channel) + "," + std::to_string(e.target) + "," +
                         std::to_string(e.lun) + ")";
        }
    }
    if (!hostOwned.empty()) {
        return refuse("Devices " + hostOwned +
                      " are configured as JBODs in a manner which is no longer supported.");
    }
    LoadLogicalArrays(status);
    if (explain("Failed to obtain logical drive information from the controller")) {
        return;
    }
    // Has no status to fail: a board that does not report its log size is still brought up, only
    // without event-log entries.
    AllocateLogBuffer();
    eventMutex_ = CMOMutex::Create(false);
    if (eventMutex_ == nullptr) {
        return refuse("Unable to create blocking mechanism for asynchronous updates");
    }
}

// Shared by BringUp and Reconnect. Identity comes first because the firmware check needs the
// revision, and the information block must be loaded before the capability checks, which read only
// info_.
void CControllerHardware::CheckBoard(std::string& explanation, CMOStatus& status) {
    auto refuse = [&](const std::string& text, const std::string& why = "") {
        Refuse(status, explanation, text, why);
    };

    std::string serial;
    IdentifyController(serial, status);
    // Leaves `explanation` as it was, since IdentifyController puts its text into the status
    // alone.
    if (status.IsError()) {
        return;
    }

    if (firmwareCheck_ == 1) {
        const char* unknown = "Unable to determine firmware revision of controller";
        bool error = false;
        uint32_t minimum = ParseFirmwareRevision(minimumFirmwareRevision_, error);
        if (error) {
            return refuse("Unable to convert minimum supported firmware to a hex value", unknown);
        }
        uint32_t current = ParseFirmwareRevision(firmwareRevision_, error);
        if (error) {
            return refuse("Unable to convert current firmware revision to a hex value", unknown);
        }
        // Both revisions are compared as base-36 numbers. With the minimum "VX0F", which is
        // 31*46656 + 33*1296 + 0*36 + 15 = 1489119, "VX0E" is refused and "VX0G" passes. An empty
        // revision reads as 0 and is refused here as too old, not as unreadable.
        if (current < minimum) {
            return refuse("Controller is running an unsupported firmware version",
                          "Controller is running an unsupported firmware version. "
                          "Current Firmware revision is " +
                              firmwareRevision_ + " and minimum supported is " +
                              minimumFirmwareRevision_ + ".");
        }
    }

    if (ReadControllerInfo(Board(), info_) != I2OResult::kOk) {
        return refuse("Failed to obtain controller information to load local controller structure",
                      "Unable to obtain information about the controller. Vital data cannot be "
                      "obtained. The utility cannot configure or monitor this controller.");
    }
    if (!HasNvram()) {
        return refuse("NVRAM is not present or not available on this controller",
                      "Invalid configuration detected on the controller. The controller is "
                      "indicating that the NVRAM is not available.  Access to the NVRAM is "
                      "required by this utility.");
    }
    if (!IsCacheConfigurationConsistent()) {
        return refuse("Invalid Cache configuration detected on this controller",
                      "Invalid configuration detected on the controller. The cache SIMMs is not "
                      "configured correctly.");
    }
    if (!IsExplicitJbodMode()) {
        return refuse("Controller is without explicit JBOD mode enabled as required by HALVEX",
                      "Controller is running with an invalid NVRAM configuration. The Explicit "
                      "JBOD mode is not enabled as required by HALVEX.");
    }
    // The count comes from the board, so it is capped at the number of entries the block has room
    // for; otherwise the loop could read past the array.
    uint32_t channels = std::min<uint32_t>(info_.channelCount, kInfoChannels);
    for (uint32_t c = 0; c < channels; ++c) {
        // One set bit of the mask on a single channel is enough to refuse the board.
        if (info_.channels[c].flags & kChannelEnclosureDisabledMask) {
            return refuse(
                "Invalid NVRAM configuration detected. One or more of SES, SAFTE and Orv Fault "
                "Bus bits are disabled.");
        }
    }
    if (info_.flags & kInfoLabelPresent) {
        controllerLabel_ =
            TextUpToNul(reinterpret_cast<const uint8_t*>(info_.label), kControllerLabelBytes);
    }
    // The result is ignored on purpose of the flow here: a board without a readable version text
    // is not refused for it.
    ReadFirmwareVersionText();
    if (SyncControllerClock(Board()) != I2OResult::kOk) {
        return refuse("Failed to verify or set the controller time");
    }
}

// Has to hold before Board() is called, because Board() dereferences i2o_ without a test of its
// own.
bool CControllerHardware::Reachable(CMOStatus& status, const char* text) const {
    if (commandHandle_ != nullptr && i2o_ != nullptr) {
        return true;
    }
    Fail(status, text);
    return false;
}

void CControllerHardware::Log(const std::string& line) const {
    if (env_.log) {
        env_.log(line);
    }
}

void CControllerHardware::SleepSeconds(uint32_t seconds) const {
    env_.sleep(std::chrono::seconds(seconds));
}

// Matches the board's name against kBoards and then looks for a serial number in two places. The
// stored model and revision change only after a match, so a failed call leaves the earlier
// identity in place.
void CControllerHardware::IdentifyController(std::string& serial, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    const char* identityText = "Attempt to obtain generic ddm identify group has failed";
    if (!Reachable(status, identityText)) {
        return;
    }
    uint8_t identity[kDdmIdentityBytes] = {};
    if (GetDdmIdentity(Board(), identity) != I2OResult::kOk) {
        Fail(status, identityText);
        return;
    }
    // Built with the full field length, so a NUL inside the name does not hide a code that follows
    // it.
    std::string name(reinterpret_cast<const char*>(identity + kModuleNameOffset), kModuleNameBytes);
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    // Only the first "qx5" counts, and its 6-character code must lie inside the name.
    size_t at = name.find("qx5");
    const char* model = nullptr;
    // In the 24-character name a code that starts at 18 ends exactly at 24 and is accepted; one
    // that starts at 19 would need 25 characters and is not.
    if (at != std::string::npos && at + 6 <= name.size()) {
        for (const BoardModelName& b : kBoards) {
            if (name.compare(at, 6, b.code) == 0) {
                model = b.model;
            }
        }
    }
    if (model == nullptr) {
        Fail(status, kUnsupportedText);
        return;
    }
    modelName_ = model;
    firmwareRevision_ = TextUpToNul(identity + kRevisionOffset, kRevisionBytes);

    serial.clear();
    std::string ddmSerial = TextUpToNul(identity + kSerialOffset, kSerialBytes);
    // The identity's serial number counts only with format 2 and at least one non-blank character.
    // Anything else falls back to the board's memory.
    if (identity[kSerialFormatOffset] == 2 && HasNonBlank(ddmSerial)) {
        serial = ddmSerial;
    } else {
        uint8_t memory[kMemorySerialRead] = {};
        // A failed read is no error here: the serial number then stays empty and the call still
        // succeeds.
        if (PrivateMemoryAccess(Board(), kMemoryRead, kMemorySerialItem, 0, memory,
                                sizeof memory) == I2OResult::kOk) {
            const uint8_t* text = memory + kMemorySerialOffset;
            // All 32 bytes must be printable, so a single NUL rejects the whole text. An accepted
            // one keeps its full length, padding blanks included.
            bool printable = std::all_of(text, text + kMemorySerialBytes,
                                         [](uint8_t c) { return std::isprint(c) != 0; });
            std::string candidate(reinterpret_cast<const char*>(text), kMemorySerialBytes);
            if (printable && HasNonBlank(candidate)) {
                serial = candidate;
            }
        }
    }
    serialNumber_ = serial;
}
