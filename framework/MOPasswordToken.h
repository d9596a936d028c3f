// The password token that rides at the end of every object command and of AgentValidatePassword.
//
// Seven 32-bit words, written as seven u32 numbers: kind (1, a password token), subtype (1 no
// password offered, 2 digest offered, 0 in a fresh token) and 20 characters of digest in five
// words, each word holding four characters with the first one in its low byte.

#ifndef TARVO_FRAMEWORK_MOPASSWORDTOKEN_H_
#define TARVO_FRAMEWORK_MOPASSWORDTOKEN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CMOWireReader;
class CMOWireWriter;

class CMOPasswordToken {
  public:
    static constexpr std::uint32_t kKindPassword = 1;
    static constexpr std::uint32_t kSubtypeNoPassword = 1;
    static constexpr std::uint32_t kSubtypeDigest = 2;
    static constexpr std::size_t kTextLength = 20;
    static constexpr std::size_t kWordCount = 7;

    // Kind 1, subtype 0, text all zero.
    CMOPasswordToken() = default;

    std::uint32_t GetKind() const { return words_[0]; }
    std::uint32_t GetSubtype() const { return words_[1]; }
    void SetSubtype(std::uint32_t subtype) { words_[1] = subtype; }

    // Zeroes the 20 text bytes, then copies at most the first 20 characters of `text`.
    void SetText(std::string_view text);
    // The text bytes up to the first zero byte.
    std::string GetText() const;

    // The seven words as they travel.
    const std::array<std::uint32_t, kWordCount>& GetWords() const { return words_; }

    // Reads seven u32. On a failed read the token is left as it was and false is answered.
    bool ReadFrom(CMOWireReader& reader);
    void WriteTo(CMOWireWriter& writer) const;

    // 0 when all seven words are equal, else 1. Takes the same time wherever the words differ, so
    // that a peer cannot find a valid digest character by character.
    int Differs(const CMOPasswordToken& other) const;

  private:
    std::array<std::uint32_t, kWordCount> words_{kKindPassword, 0, 0, 0, 0, 0, 0};
};

#endif  // TARVO_FRAMEWORK_MOPASSWORDTOKEN_H_
