// What both sides of a connection hold for the password exchange: whether a password is set, its
// stage-1 form (see MOPasswordDigest.h) and the connection's current key.
//
// The typed password is never kept: the client turns it into the stage-1 form the moment it is
// set, and the agent is handed that form. The text is wiped on Clear and on destruction and is
// never logged.

#ifndef TARVO_FRAMEWORK_MOPASSWORD_H_
#define TARVO_FRAMEWORK_MOPASSWORD_H_

#include <cstdint>
#include <string>
#include <string_view>

class CMOPasswordToken;
class CMOStatus;

// Codes of the category-7 (authorization) errors raised by the password classes.
namespace MOPasswordCode {
inline constexpr std::uint32_t kNotPasswordToken = 1;
inline constexpr std::uint32_t kPasswordNeeded = 2;
inline constexpr std::uint32_t kExpired = 3;
inline constexpr std::uint32_t kTooShort = 4;
inline constexpr std::uint32_t kTooLong = 5;
inline constexpr std::uint32_t kInvalidCharacters = 6;
inline constexpr std::uint32_t kWrongPassword = 7;
}  // namespace MOPasswordCode

// The text shown for one of the codes above; empty for any other code.
const char* PasswordErrorText(std::uint32_t code);

// Attaches the category-7 error of `code` with its text to `status`, replacing any error held.
void SetPasswordError(CMOStatus& status, std::uint32_t code);

class CMOPassword {
  public:
    CMOPassword() = default;
    CMOPassword(const CMOPassword&) = delete;
    CMOPassword& operator=(const CMOPassword&) = delete;
    virtual ~CMOPassword();

    virtual bool IsSet() const { return set_; }

    // Wipes the text and marks the password as not set. The key stays.
    void Clear();

    void SetKey(std::uint32_t key) { key_ = key; }
    // The connection's current key; 0 while none has been handed out.
    std::uint32_t GetKey() const { return key_; }

    // With a key other than 0 and a password set: subtype 2 and the first 20 characters of
    // HashWithKey(stage1, key). Otherwise subtype 1 and an empty text.
    void BuildToken(CMOPasswordToken& token, std::string_view stage1, std::uint32_t key) const;

  protected:
    // Replaces the held text (wiping the old one) and marks the password as set.
    void Hold(std::string stage1);
    const std::string& Text() const { return text_; }

  private:
    bool set_ = false;
    std::string text_;
    std::uint32_t key_ = 0;
};

#endif  // TARVO_FRAMEWORK_MOPASSWORD_H_
