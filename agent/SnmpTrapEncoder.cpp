/*
 * Encodes an SNMPv1 trap in BER, filling a buffer from its end towards its start.
 * EncodeTrapMessage puts the parts in reverse order through CBackWriter, so an enclosing header is
 * written once its contents stand and its length is a difference of two positions. BuildSnmpTrap
 * runs that encoder twice, first into a work area to learn the length, then into a buffer of that
 * size. Failure travels in return values: an empty vector from EncodeBerOid, 0 or kNoRoom from
 * EncodeTrapMessage.
 */
#include "agent/SnmpTrapEncoder.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBase[] = "1.3.6.1.4.1.32473.132.4";

constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagIpAddress = 0x40;
constexpr std::uint8_t kTagTimeTicks = 0x43;
constexpr std::uint8_t kTagTrapPdu = 0xA4;

// The answer of EncodeTrapMessage when the room is too small.
constexpr std::size_t kNoRoom = 1;

// Writes from the end of a buffer towards its start.
class CBackWriter {
  public:
    CBackWriter(std::uint8_t* buffer, std::size_t room) : buffer_(buffer), position_(room) {}

    bool Put(const std::uint8_t* bytes, std::size_t count) {
        // position_ is also the free room in front, so this test keeps the unsigned subtraction
        // from wrapping.
        if (count > position_) {
            return false;
        }
        position_ -= count;
        // An empty vector may hand over a null pointer, which memcpy must not get even for zero
        // bytes.
        if (count != 0) {
            std::memcpy(buffer_ + position_, bytes, count);
        }
        return true;
    }
    bool Put(const std::vector<std::uint8_t>& bytes) { return Put(bytes.data(), bytes.size()); }
    bool Put(std::uint8_t byte) { return Put(&byte, 1); }
    // The tag and length of what was written since `end`.
    bool Header(std::uint8_t tag, std::size_t end) {
        // Length before tag, since writing runs backwards. With `end` at 1452 and position_ at
        // 1440 the length is 12.
        return Put(EncodeBerLength(static_cast<std::uint32_t>(end - position_))) && Put(tag);
    }
    std::size_t Position() const { return position_; }

  private:
    std::uint8_t* buffer_;
    std::size_t position_;
};

// The value's big-endian bytes with leading zero bytes dropped, at least one left.
std::vector<std::uint8_t> SignificantBytes(std::uint32_t value) {
    std::vector<std::uint8_t> bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>(value >> shift);
        // Zero bytes are kept once a higher byte is in: 0x00010002 gives 01 00 02. The last byte
        // is kept regardless, so 0 gives a single 00 and callers may use front().
        if (!bytes.empty() || byte != 0 || shift == 0) {
            bytes.push_back(byte);
        }
    }
    return bytes;
}

}  // namespace

std::string MibNameToOid(const std::string& name) {
    const std::string base = kBase;
    if (name == SnmpMib::kTrap) {
        return base + ".1";
    }
    if (name == SnmpMib::kSystemName) {
        return base + ".1.1";
    }
    if (name == SnmpMib::kSubsystemName) {
        return base + ".1.2";
    }
    if (name == SnmpMib::kEventSeverity) {
        return base + ".1.3";
    }
    if (name == SnmpMib::kEventDescription) {
        return base + ".1.4";
    }
    // EncodeBerOid refuses an empty text, so an unknown name used as an identifier fails the whole
    // message.
    return {};
}

bool ParseOidText(const std::string& text, std::uint32_t* arcs, std::size_t& count) {
    const std::size_t room = count;
    count = 0;
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    // `<=` lets a trailing dot yield one more, empty arc: "1.3." leaves start at 4, that arc reads
    // as 0 and the text is refused.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string arc = text.substr(start, end - start);
        const unsigned long value = std::strtoul(arc.c_str(), nullptr, 0);
        // The room test comes before the store, so `arcs` is not overrun.
        if (value == 0 || value > 0xFFFFFFFFul || count == room) {
            return false;
        }
        if (arcs != nullptr) {
            arcs[count] = static_cast<std::uint32_t>(value);
        }
        ++count;
        start = end + 1;
    }
    return true;
}

std::vector<std::uint8_t> EncodeBerLength(std::uint32_t length) {
    if (length < 0x80) {
        return {static_cast<std::uint8_t>(length)};
    }
    std::vector<std::uint8_t> bytes = SignificantBytes(length);
    // 200 is the single byte C8, becomes 00 C8 and gives 82 00 C8; 300 starts with 01 and gives 82
    // 01 2C.
    if (bytes.front() >= 0x80) {
        bytes.insert(bytes.begin(), 0);
    }
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 + bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> EncodeBerInteger(std::uint32_t value) {
    std::vector<std::uint8_t> bytes = SignificantBytes(value);
    // 128 becomes 02 02 00 80, while 6 stays 02 01 06.
    if (bytes.front() >= 0x80 && bytes.size() < 4) {
        bytes.insert(bytes.begin(), 0);
    }
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(bytes.size()));
    bytes.insert(bytes.begin(), kTagInteger);
    return bytes;
}

std::vector<std::uint8_t> EncodeBerOid(const std::string& oid) {
    std::uint32_t arcs[kMaxOidArcs];
    std::size_t count = kMaxOidArcs;
    // The count is tested before arcs[0] and arcs[1] are read, as a shorter identifier leaves them
    // unset. The second arc must stay below 40 under a first arc of 1, because both share one
    // number; the last test keeps that number within 32 bits.
    if (!ParseOidText(oid, arcs, count) || count < 2 || arcs[0] > 2 ||
        (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > 0xFFFFFFFFu - 80) {
        return {};
    }
    std::vector<std::uint8_t> content;
    auto putArc = [&content](std::uint64_t arc) {
        std::uint8_t groups[10];
        int n = 0;
        do {
            // Seven bits at a time, lowest first; the loop below reverses them and sets 0x80 on
            // all but the last byte. 32473 splits into 59, 7D, 01 (hex) and is written as 81 FD
            // 59.
            groups[n++] = static_cast<std::uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (n > 0) {
            --n;
            content.push_back(static_cast<std::uint8_t>(groups[n] | (n != 0 ? 0x80 : 0)));
        }
    };
    // The first two arcs travel as one number: 1.3 becomes 43, the byte 2B.
    putArc(40ull * arcs[0] + arcs[1]);
    for (std::size_t i = 2; i < count; ++i) {
        putArc(arcs[i]);
    }
    std::vector<std::uint8_t> bytes = EncodeBerLength(static_cast<std::uint32_t>(content.size()));
    bytes.insert(bytes.begin(), kTagOid);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

std::size_t EncodeTrapMessage(std::uint8_t* buffer, std::size_t room,
                              const SnmpTrapFields& fields) {
    CBackWriter out(buffer, room);
    const std::size_t messageEnd = out.Position();

    // The bindings, last first, so that they stand in list order.
    const std::size_t bindingsEnd = out.Position();
    for (auto it = fields.varBinds.rbegin(); it != fields.varBinds.rend(); ++it) {
        const std::size_t bindingEnd = out.Position();
        if (it->type == SnmpValueType::kOctetString) {
            if (!out.Put(reinterpret_cast<const std::uint8_t*>(it->text.data()), it->text.size()) ||
                !out.Header(kTagOctetString, bindingEnd)) {
                return kNoRoom;
            }
        } else if (it->type == SnmpValueType::kInteger) {
            if (!out.Put(EncodeBerInteger(it->integer))) {
                return kNoRoom;
            }
        } else {
            return 0;
        }
        const std::vector<std::uint8_t> oid = EncodeBerOid(it->oid);
        if (oid.empty()) {
            return 0;
        }
        if (!out.Put(oid) || !out.Header(kTagSequence, bindingEnd)) {
            return kNoRoom;
        }
    }
    // Written for an empty list too, as 30 00.
    if (!out.Header(kTagSequence, bindingsEnd)) {
        return kNoRoom;
    }

    // TimeTicks keeps all four bytes, leading zeros included, which is why its length below is a
    // fixed 4.
    const std::uint8_t ticks[] = {static_cast<std::uint8_t>(fields.timeTicks >> 24),
                                  static_cast<std::uint8_t>(fields.timeTicks >> 16),
                                  static_cast<std::uint8_t>(fields.timeTicks >> 8),
                                  static_cast<std::uint8_t>(fields.timeTicks)};
    const std::vector<std::uint8_t> enterprise = EncodeBerOid(fields.enterprise);
    if (enterprise.empty()) {
        return 0;
    }
    // Bindings, PDU and message all end at the same byte, since nothing follows the bindings.
    const std::size_t pduEnd = bindingsEnd;
    // Reverse of the order on the wire; && stops at the first part that does not fit.
    if (!out.Put(ticks, 4) || !out.Put(4) || !out.Put(kTagTimeTicks) ||
        !out.Put(EncodeBerInteger(fields.specific)) || !out.Put(EncodeBerInteger(fields.generic)) ||
        !out.Put(fields.agentAddress.data(), 4) || !out.Put(4) || !out.Put(kTagIpAddress) ||
        !out.Put(enterprise) || !out.Header(kTagTrapPdu, pduEnd)) {
        return kNoRoom;
    }
    const std::size_t communityEnd = out.Position();
    if (!out.Put(reinterpret_cast<const std::uint8_t*>(fields.community.data()),
                 fields.community.size()) ||
        !out.Header(kTagOctetString, communityEnd) || !out.Put(EncodeBerInteger(0)) ||
        !out.Header(kTagSequence, messageEnd)) {
        return kNoRoom;
    }
    const std::size_t length = messageEnd - out.Position();
    // A message of one byte cannot be told from "no room"; no trap is that short.
    return length <= kNoRoom ? 0 : length;
}

std::vector<std::uint8_t> BuildSnmpTrap(const SnmpTrapFields& fields) {
    std::vector<std::uint8_t> work(kMaxTrapMessage);
    // The first pass only measures; the second writes into a buffer of exactly that length.
    const std::size_t measured = EncodeTrapMessage(work.data(), work.size(), fields);
    if (measured <= kNoRoom) {
        return {};
    }
    std::vector<std::uint8_t> message(measured);
    // The room now equals the length, so the message starts at index 0 and needs no offset.
    const std::size_t written = EncodeTrapMessage(message.data(), message.size(), fields);
    if (written != measured) {
        return {};
    }
    return message;
}
