// The SNMPv1 Trap message of the trap sender, encoded by our own small BER encoder: what the
// management stations' receivers decode, byte for byte.
//
// The message: SEQUENCE { version INTEGER 0, community OCTET STRING, Trap-PDU [4] { enterprise
// OBJECT IDENTIFIER, agent-addr IpAddress, generic-trap INTEGER, specific-trap INTEGER,
// time-stamp TimeTicks, variable-bindings SEQUENCE OF SEQUENCE { OBJECT IDENTIFIER, value } } },
// at most kMaxTrapMessage bytes. It is written back to front into a work area, so that every
// length is known when its header is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace SnmpMib {
// The objects of the trap, under 1.3.6.1.4.1.32473.132.4.
inline constexpr char kTrap[] = "hvxQolmTarvoTrap";
inline constexpr char kSystemName[] = "hvxQolmTarvoSystemName";
inline constexpr char kSubsystemName[] = "hvxQolmTarvoSubsystemName";
inline constexpr char kEventSeverity[] = "hvxQolmTarvoEventSeverity";
inline constexpr char kEventDescription[] = "hvxQolmTarvoEventDescription";
}  // namespace SnmpMib

// The dotted identifier of a MIB name of the trap; empty for any other name.
std::string MibNameToOid(const std::string& name);

// Variable binding types.
namespace SnmpValueType {
inline constexpr std::uint32_t kOctetString = 1;
inline constexpr std::uint32_t kInteger = 2;
}  // namespace SnmpValueType

struct SnmpVarBind {
    std::string oid;  // dotted
    std::uint32_t type = SnmpValueType::kOctetString;
    std::uint32_t length = 0;  // the string's length, or 4
    std::uint32_t integer = 0;
    std::string text;
};

inline constexpr std::size_t kMaxTrapMessage = 1452;
inline constexpr std::size_t kMaxOidArcs = 128;

// Splits a dotted identifier into its arcs (each read with automatic base). Without `arcs` it
// only counts. False for an empty text, an arc of 0, or more arcs than `count` gives room for
// (`count` holds the room on entry and the arcs on return).
bool ParseOidText(const std::string& text, std::uint32_t* arcs, std::size_t& count);

// The BER length bytes of `length`: short form below 128, else 0x80 + n and n big-endian bytes,
// with a zero byte in front when the first would be 0x80 or more.
std::vector<std::uint8_t> EncodeBerLength(std::uint32_t length);
// A whole INTEGER: tag, length and the value's bytes (leading zero bytes dropped; a zero byte
// in front when the first left is 0x80 or more and is not the value's top byte).
std::vector<std::uint8_t> EncodeBerInteger(std::uint32_t value);
// A whole OBJECT IDENTIFIER; empty for an identifier that does not parse.
std::vector<std::uint8_t> EncodeBerOid(const std::string& oid);

struct SnmpTrapFields {
    std::string community;
    std::string enterprise;  // dotted
    std::uint32_t generic = 6;
    std::uint32_t specific = 0;
    std::uint32_t timeTicks = 0;
    std::array<std::uint8_t, 4> agentAddress{};  // network order
    std::vector<SnmpVarBind> varBinds;
};

// Encodes the message at the end of `buffer` (`room` bytes). Answers its length (it then stands
// in the last `length` bytes), 0 on an encoding failure, 1 when the room is too small.
std::size_t EncodeTrapMessage(std::uint8_t* buffer, std::size_t room, const SnmpTrapFields& fields);

// The whole message; empty on any failure (the room too small included: nothing is sent then).
std::vector<std::uint8_t> BuildSnmpTrap(const SnmpTrapFields& fields);
