/*
 * Holds the stage-1 form of a password and turns it, together with a key, into the token that
 * proves knowledge of it. Hold and Clear change the text and the set flag together, and BuildToken
 * offers a digest only when that flag is set and the key is not 0. The error helpers pair each
 * password code with its text in an authorization error.
 */
#include "framework/MOPassword.h"

#include <memory>
#include <utility>

#include "framework/MOErrorInfo.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MOPasswordToken.h"
#include "framework/MOStatus.h"

const char* PasswordErrorText(std::uint32_t code) {
    switch (code) {
        case MOPasswordCode::kNotPasswordToken:
            return "Token other than that for a password was received";
        case MOPasswordCode::kPasswordNeeded:
            return "Please supply the password for this operation";
        case MOPasswordCode::kExpired:
            return "Password has expired. Please supply the password for this operation";
        case MOPasswordCode::kTooShort:
            return "Insufficient number of characters for password";
        case MOPasswordCode::kTooLong:
            return "Password's length exceeds the maximum allowed for passwords";
        case MOPasswordCode::kInvalidCharacters:
            return "One or more invalid characters have been specified for the password";
        case MOPasswordCode::kWrongPassword:
            return "Password received was not valid.  Please supply the password for this "
                   "operation";
        default:
            return "";
    }
}

void SetPasswordError(CMOStatus& status, std::uint32_t code) {
    status.SetError(
        std::make_unique<CMOErrorInfo>(MOCategory::kAuthorization, code, PasswordErrorText(code)));
}

CMOPassword::~CMOPassword() {
    WipeText(text_);
}

void CMOPassword::Clear() {
    WipeText(text_);
    set_ = false;
}

void CMOPassword::Hold(std::string stage1) {
    // Wiped before the move, because assigning over the old text could free or keep its characters
    // without overwriting them.
    WipeText(text_);
    text_ = std::move(stage1);
    set_ = true;
}

void CMOPassword::BuildToken(CMOPasswordToken& token, std::string_view stage1,
                             std::uint32_t key) const {
    std::string digest;
    // Key 0 means that none has been handed out, so there is nothing to hash against and the token
    // says that no password is offered.
    if (key != 0 && IsSet()) {
        digest = HashWithKey(stage1, key);
    }
    // A digest the library could not make offers no password rather than an empty one, which a
    // check could otherwise match.
    token.SetSubtype(digest.empty() ? CMOPasswordToken::kSubtypeNoPassword
                                    : CMOPasswordToken::kSubtypeDigest);
    // SetText keeps the first 20 of the digest's 64 characters; an empty digest leaves all text
    // bytes zero.
    token.SetText(digest);
    WipeText(digest);
}
