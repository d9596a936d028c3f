/*
 * Translates a fault between its one-line text and a BoardFault. Both directions walk the same
 * table of kinds, which also tells whether a kind takes a value and how large it may be. Parsing
 * takes the first comma-separated part as the kind and the rest as options in any order, fills a
 * local copy and hands it over only when the whole text has passed. Formatting writes the parts in
 * a fixed order.
 */
#include "platform/board/BoardFault.h"

#include <sstream>

#include "platform/board/BoardModel.h"
#include "platform/board/RecordFields.h"

namespace {

constexpr uint32_t kMaxCount = 1000000;

// The limit is itself 32 bits wide, so a value within it survives the narrowing cast.
bool Number(const std::string& text, uint32_t max, uint32_t& out) {
    uint64_t value = 0;
    if (!ParseRecordNumber(text, max, value)) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// A numeric filter of a fault: `key`=`value`, at most `max`.
template <typename T>
bool Filter(const std::string& key, const std::string& value, uint32_t max, bool& has, T& field,
            std::string& error) {
    uint32_t number = 0;
    if (!Number(value, max, number)) {
        error = key + " must be a number up to " + RecordHex(max);
        return false;
    }
    // A separate flag marks the filter as given, because 0 is a legal value to match and cannot
    // stand for "no filter".
    has = true;
    field = static_cast<T>(number);
    return true;
}

struct KindName {
    BoardFault::Kind kind;
    const char* name;
    bool takesValue;
    uint32_t maxValue;
};

// A new kind needs a row here, or it can be neither parsed nor written by name. The maximum counts
// only where a value is taken.
constexpr KindName kKinds[] = {
    {BoardFault::Kind::FailCall, "fail-call", false, 0},
    {BoardFault::Kind::NoDriver, "no-driver", false, 0},
    {BoardFault::Kind::ReturnCode, "return-code", true, UINT32_MAX},
    {BoardFault::Kind::HbaStatus, "hba-status", true, 0xFF},
    {BoardFault::Kind::Failure, "failure", true, 0xFF},
    {BoardFault::Kind::Busy, "busy", false, 0},
    {BoardFault::Kind::UnitAttention, "unit-attention", false, 0},
    {BoardFault::Kind::Missing, "missing", false, 0},
};

}  // namespace

bool ParseBoardFault(const std::string& text, BoardFault& fault, std::string& error) {
    BoardFault parsed;
    std::istringstream in(text);
    std::string part;
    bool first = true;
    while (std::getline(in, part, ',')) {
        size_t eq = part.find('=');
        // Without an equals sign the position is npos and the key is the whole part. "busy" thus
        // has no value, while "busy=" has an empty one and is refused below.
        std::string key = part.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
        bool hasValue = eq != std::string::npos;
        if (first) {
            first = false;
            const KindName* kind = nullptr;
            for (const KindName& k : kKinds) {
                if (key == k.name) {
                    kind = &k;
                }
            }
            if (kind == nullptr) {
                error = "unknown fault " + key;
                return false;
            }
            parsed.kind = kind->kind;
            // Catches a missing value as well as an unwanted one; the number is parsed only when
            // one is both given and expected. "hba-status=256" fails on its limit of 255.
            if (kind->takesValue != hasValue ||
                (hasValue && !Number(value, kind->maxValue, parsed.value))) {
                error = kind->takesValue
                            ? key + " needs a number up to " + std::to_string(kind->maxValue)
                            : key + " takes no value";
                return false;
            }
            // The table has only upper limits, so the lower one of this kind is checked by itself.
            if (parsed.kind == BoardFault::Kind::ReturnCode && parsed.value == 0) {
                error = "return-code must not be 0";
                return false;
            }
            continue;
        }
        if (key == "count" && value == "always") {
            parsed.always = true;
        } else if (key == "count") {
            // A count of 0 would make a fault that matches no request.
            if (!Number(value, kMaxCount, parsed.count) || parsed.count == 0) {
                error = "count must be always or a number from 1 to " + std::to_string(kMaxCount);
                return false;
            }
        } else if (key == "tid") {
            if (!Filter(key, value, 0xFFF, parsed.hasTid, parsed.tid, error)) {
                return false;
            }
        } else if (key == "device") {
            if (!ParseDeviceAddress(value, parsed.channel, parsed.target, parsed.lun)) {
                error = "device must be channel:target:lun";
                return false;
            }
            parsed.hasDevice = true;
        } else if (key == "function" || key == "opcode") {
            // Both options are 8-bit filters, so references pick the fields and one call handles
            // either.
            bool& has = key == "function" ? parsed.hasFunction : parsed.hasOpcode;
            uint8_t& field = key == "function" ? parsed.function : parsed.opcode;
            if (!Filter(key, value, 0xFF, has, field, error)) {
                return false;
            }
        } else {
            error = "unknown fault option " + key;
            return false;
        }
    }
    // Still set only if the text was empty: a lone comma yields an empty first part and fails as
    // an unknown kind.
    if (first) {
        error = "no fault given";
        return false;
    }
    // Checked after the loop because the device option may stand anywhere among the options.
    if (parsed.kind == BoardFault::Kind::Missing && !parsed.hasDevice) {
        error = "missing needs a device";
        return false;
    }
    fault = parsed;
    return true;
}

// The count is written even when it is the default: a busy fault for TID 0x10 becomes
// "busy,count=1,tid=0x10".
std::string FormatBoardFault(const BoardFault& fault) {
    std::ostringstream out;
    for (const KindName& k : kKinds) {
        if (k.kind == fault.kind) {
            out << k.name;
            if (k.takesValue) {
                // The stream stays in hex until told otherwise; without the switch back, the count
                // after it would come out in hex.
                out << "=0x" << std::hex << fault.value << std::dec;
            }
        }
    }
    if (fault.always) {
        out << ",count=always";
    } else {
        out << ",count=" << fault.count;
    }
    if (fault.hasTid) {
        out << ",tid=0x" << std::hex << fault.tid << std::dec;
    }
    if (fault.hasDevice) {
        // The address parts are 8-bit and would be streamed as characters without the conversion
        // to unsigned.
        out << ",device=" << unsigned{fault.channel} << ":" << unsigned{fault.target} << ":"
            << unsigned{fault.lun};
    }
    if (fault.hasFunction) {
        out << ",function=0x" << std::hex << unsigned{fault.function} << std::dec;
    }
    if (fault.hasOpcode) {
        out << ",opcode=0x" << std::hex << unsigned{fault.opcode} << std::dec;
    }
    return out.str();
}
