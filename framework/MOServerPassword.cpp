/*
 * Checks received tokens by building the token that the held password and key should give and
 * comparing the two. Set must come first, since without a password every token passes.
 */
#include "framework/MOServerPassword.h"

#include <string>

#include "framework/MOPasswordDigest.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOStatus.h"

void CMOServerPassword::Set(std::string_view stage1) {
    Hold(std::string(stage1));
}

void CMOServerPassword::ValidateToken(const CMOPasswordToken& token, std::uint32_t key,
                                      CMOStatus& status) {
    if (status.IsError() || !IsSet()) {
        return;
    }
    if (token.GetKind() != CMOPasswordToken::kKindPassword) {
        SetPasswordError(status, MOPasswordCode::kNotPasswordToken);
        return;
    }
    if (token.GetSubtype() != CMOPasswordToken::kSubtypeDigest) {
        SetPasswordError(status, MOPasswordCode::kPasswordNeeded);
        return;
    }
    // The received subtype is 2 here. If no digest can be made, as with key 0, the expected token
    // has subtype 1 and the comparison fails.
    CMOPasswordToken expected;
    BuildToken(expected, Text(), key);
    if (expected.Differs(token) != 0) {
        SetPasswordError(status, MOPasswordCode::kWrongPassword);
        return;
    }
    validated_ = true;
    // Replacing the key on acceptance keeps the accepted token from serving again.
    NewKey();
}

std::uint32_t CMOServerPassword::NewKey() {
    const std::uint32_t key = DrawPasswordKey();
    SetKey(key);
    return key;
}
