/*
 * Keeps the scrambled form of a typed password and builds tokens from it while its time lasts.
 * Callers go through ValidateFormat, then Set, then CheckUsable before a token that needs a
 * password; Set and MakeToken do not check for themselves.
 */
#include "framework/MOClientPassword.h"

#include <chrono>
#include <utility>

#include "framework/MOPasswordDigest.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOStatus.h"

namespace {

std::int64_t MonotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// Explicit ranges keep the rule independent of the locale, unlike isalnum.
bool IsAllowedCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// lastUse_ calls the clock_ member, so clock_ must stay declared before it in the class.
CMOClientPassword::CMOClientPassword(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(MonotonicSeconds)), lastUse_(clock_()) {}

bool CMOClientPassword::GetText(std::string& text) const {
    text = Text();
    return IsSet();
}

void CMOClientPassword::Set(std::string_view typed) {
    std::string stage1 = ScramblePassword(typed);
    if (stage1.empty()) {
        // The digest library failed; holding nothing makes the next use ask for the password.
        Clear();
        return;
    }
    Hold(std::move(stage1));
    lastUse_ = clock_();
}

void CMOClientPassword::ValidateFormat(std::string_view text, CMOStatus& status) {
    if (status.IsError()) {
        return;
    }
    if (text.size() < kMinLength) {
        SetPasswordError(status, MOPasswordCode::kTooShort);
        return;
    }
    if (text.size() > kMaxLength) {
        SetPasswordError(status, MOPasswordCode::kTooLong);
        return;
    }
    for (char c : text) {
        if (!IsAllowedCharacter(c)) {
            SetPasswordError(status, MOPasswordCode::kInvalidCharacters);
            return;
        }
    }
}

bool CMOClientPassword::CheckUsable(CMOStatus& status) {
    if (status.IsError()) {
        return false;
    }
    if (!IsSet()) {
        SetPasswordError(status, MOPasswordCode::kPasswordNeeded);
        return false;
    }
    const std::int64_t now = clock_();
    // With the last use at 1000, a call at 4600 still passes and moves lastUse_ to 4600; a call at
    // 4601 would have expired.
    if (now - lastUse_ <= kValiditySeconds) {
        lastUse_ = now;
        return true;
    }
    // Once cleared, the next call reports kPasswordNeeded, so kExpired is seen once per password.
    Clear();
    SetPasswordError(status, MOPasswordCode::kExpired);
    return false;
}

void CMOClientPassword::MakeToken(CMOPasswordToken& token, std::uint32_t key,
                                  CMOStatus& status) const {
    if (status.IsError()) {
        return;
    }
    BuildToken(token, Text(), key);
}
