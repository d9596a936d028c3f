// The client's side of a connection's password: the stage-1 form of the password the user typed,
// the connection's current key, and the one-hour validity that each use renews.

#ifndef TARVO_FRAMEWORK_MOCLIENTPASSWORD_H_
#define TARVO_FRAMEWORK_MOCLIENTPASSWORD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/MOPassword.h"

class CMOClientPassword : public CMOPassword {
  public:
    // Seconds on a clock that only moves forward.
    using Clock = std::function<std::int64_t()>;

    // A typed password stays usable this long after its last use.
    static constexpr std::int64_t kValiditySeconds = 3600;
    static constexpr std::size_t kMinLength = 4;
    static constexpr std::size_t kMaxLength = 16;

    // Without a clock the process's monotonic clock is used; tests pass their own. The validity is
    // counted from construction until a password is set.
    explicit CMOClientPassword(Clock clock = {});

    // Copies the held stage-1 form into `text`; answers whether a password is set.
    bool GetText(std::string& text) const;

    // Holds the stage-1 form of `typed` (with the process's digest salt) and marks it as used now.
    // The typed text itself is not kept. Call ValidateFormat first.
    void Set(std::string_view typed);

    // The format rule, checked in this order: fewer than 4 characters (7, 4), more than 16 (7, 5),
    // any character other than A-Z, a-z and 0-9 (7, 6). Does nothing when `status` holds an error.
    static void ValidateFormat(std::string_view text, CMOStatus& status);

    // True when a password is set and was last used at most 3600 seconds ago; the use then renews
    // it. Without a password: (7, 2). Past its time the password is dropped and wiped: (7, 3).
    // Answers false without doing anything when `status` holds an error.
    bool CheckUsable(CMOStatus& status);

    // The token for `key` from the held stage-1 form (subtype 1 without a password or a key).
    // Does not check the validity; callers run CheckUsable first where a password is needed.
    void MakeToken(CMOPasswordToken& token, std::uint32_t key, CMOStatus& status) const;

  private:
    Clock clock_;
    std::int64_t lastUse_;
};

#endif  // TARVO_FRAMEWORK_MOCLIENTPASSWORD_H_
