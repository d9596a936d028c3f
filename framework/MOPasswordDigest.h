// The two-stage password digest shared by the client and the agent, and the draw of password keys.
//
// Stage 1 turns a password into the form both sides keep: PBKDF2-HMAC-SHA-256 over the password
// with the process's digest salt, printed as lower-case hex. Stage 2 proves knowledge of that form
// for one key without revealing it: HMAC-SHA-256 keyed with the stage-1 text over the key in
// decimal, printed as lower-case hex. Both sides must agree on the salt and the iteration count.
//
// Nothing here logs or keeps a password; callers wipe what they hold with WipeText.

#ifndef TARVO_FRAMEWORK_MOPASSWORDDIGEST_H_
#define TARVO_FRAMEWORK_MOPASSWORDDIGEST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The salt used when no setting names another; the client and the agent must use the same one.
inline constexpr std::string_view kDefaultPasswordDigestSalt = "tarvo-password-digest-v1";

// PBKDF2 iterations of stage 1. Part of what both sides must share.
inline constexpr int kPasswordDigestIterations = 600000;

// Number of hex characters of each stage's output.
inline constexpr std::size_t kPasswordDigestLength = 64;

// The largest password key; keys are drawn from 1 to this value.
inline constexpr std::uint32_t kMaxPasswordKey = 0x7FFFFFFF;

// Sets the process's digest salt (a setting of the client and of the agent). Thread-safe.
void SetPasswordDigestSalt(std::string_view salt);

// The process's digest salt: kDefaultPasswordDigestSalt until SetPasswordDigestSalt is called.
std::string GetPasswordDigestSalt();

// Stage 1 of `password` with `salt`: 64 lower-case hex characters, or empty when the library
// fails (out of memory).
std::string ScramblePassword(std::string_view password, std::string_view salt);

// Stage 1 with the process's digest salt.
std::string ScramblePassword(std::string_view password);

// Stage 2 of the stage-1 text with `key`: 64 lower-case hex characters, or empty when the
// library fails.
std::string HashWithKey(std::string_view stage1, std::uint32_t key);

// A new password key from the operating system's random source, in 1..kMaxPasswordKey.
std::uint32_t DrawPasswordKey();

// Overwrites the characters of `text` before emptying it, so that no copy of a secret stays in
// the freed memory.
void WipeText(std::string& text);

#endif  // TARVO_FRAMEWORK_MOPASSWORDDIGEST_H_
