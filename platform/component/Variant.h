// CVariant: one argument or result of a dispatch call or an event.
//
// It holds exactly the kinds the controls of this system exchange: 16- and 32-bit integers, a
// boolean, a UTF-8 string, a one-dimensional byte array with lower bound 0, and a 16-bit integer
// by reference (for events whose handler may change the value, such as a key code). The type
// codes are the usual variant type numbers, so hosts can print and compare them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace component {

enum VarType : std::uint16_t {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

class CVariant {
  public:
    CVariant() = default;

    static CVariant I2(std::int16_t v) { return CVariant(VT_I2, v); }
    static CVariant I4(std::int32_t v) { return CVariant(VT_I4, v); }
    static CVariant Bool(bool v) { return CVariant(VT_BOOL, v); }
    static CVariant String(std::string v) { return CVariant(VT_BSTR, std::move(v)); }
    static CVariant Bytes(std::vector<std::uint8_t> v) {
        return CVariant(static_cast<std::uint16_t>(VT_ARRAY | VT_UI1), std::move(v));
    }
    // The caller keeps *target alive for as long as the variant is in use.
    static CVariant I2Ref(std::int16_t* target) {
        return CVariant(static_cast<std::uint16_t>(VT_BYREF | VT_I2), target);
    }

    std::uint16_t Type() const { return type_; }
    bool IsEmpty() const { return type_ == VT_EMPTY; }

    // Conversions answer false, leaving *out alone, when the value has another kind. Integers
    // widen (16 to 32 bits, also through a reference); nothing narrows or parses text.
    bool ToI4(std::int32_t* out) const {
        if (type_ == VT_I2 || type_ == VT_I4) {
            *out = std::get<std::int32_t>(value_);
            return true;
        }
        if (type_ == (VT_BYREF | VT_I2) && std::get<std::int16_t*>(value_) != nullptr) {
            *out = *std::get<std::int16_t*>(value_);
            return true;
        }
        return false;
    }
    bool ToI2(std::int16_t* out) const {
        std::int32_t v = 0;
        if (!ToI4(&v) || v < INT16_MIN || v > INT16_MAX) {
            return false;
        }
        *out = static_cast<std::int16_t>(v);
        return true;
    }
    bool ToBool(bool* out) const {
        if (type_ != VT_BOOL) {
            return false;
        }
        *out = std::get<bool>(value_);
        return true;
    }
    bool ToString(std::string* out) const {
        if (type_ != VT_BSTR) {
            return false;
        }
        *out = std::get<std::string>(value_);
        return true;
    }
    // The bytes of a VT_ARRAY | VT_UI1 value (lower bound 0), else null.
    const std::vector<std::uint8_t>* ByteArray() const {
        return type_ == (VT_ARRAY | VT_UI1) ? &std::get<std::vector<std::uint8_t>>(value_)
                                            : nullptr;
    }
    // The target of a VT_BYREF | VT_I2 value, else null.
    std::int16_t* I2Target() const {
        return type_ == (VT_BYREF | VT_I2) ? std::get<std::int16_t*>(value_) : nullptr;
    }

  private:
    using Value = std::variant<std::monostate, std::int32_t, bool, std::string,
                               std::vector<std::uint8_t>, std::int16_t*>;

    template <typename T>
    CVariant(std::uint16_t type, T&& v) : type_(type) {
        if constexpr (std::is_same_v<std::decay_t<T>, std::int16_t>) {
            value_ = static_cast<std::int32_t>(v);
        } else {
            value_ = std::forward<T>(v);
        }
    }

    std::uint16_t type_ = VT_EMPTY;
    Value value_;
};

}  // namespace component
