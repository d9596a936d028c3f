// The agent's side of a connection's password: the agent password in its stage-1 form (when the
// agent has one), the connection's current key, and whether a token has been accepted yet.

#ifndef TARVO_FRAMEWORK_MOSERVERPASSWORD_H_
#define TARVO_FRAMEWORK_MOSERVERPASSWORD_H_

#include <cstdint>
#include <string_view>

#include "framework/MOPassword.h"

class CMOServerPassword : public CMOPassword {
  public:
    CMOServerPassword() = default;

    // Binds the agent password, already in stage-1 form, to the connection.
    void Set(std::string_view stage1);

    // Checks a received token against the held password and `key` (the connection's current key):
    //  - no password on the connection: accepted, the key does not change;
    //  - kind other than 1: (7, 1); subtype other than 2: (7, 2);
    //  - the token of the held password and `key`: accepted, validated, and a new key is drawn;
    //  - anything else: (7, 7).
    // Does nothing when `status` holds an error.
    void ValidateToken(const CMOPasswordToken& token, std::uint32_t key, CMOStatus& status);

    // Draws a new key (never 0) from the operating system's random source, makes it the
    // connection's key and answers it.
    std::uint32_t NewKey();

    // True once a token has been accepted on this connection.
    bool IsValidated() const { return validated_; }

  private:
    bool validated_ = false;
};

#endif  // TARVO_FRAMEWORK_MOSERVERPASSWORD_H_
