// The password callback of a connection: whenever the agent proxy needs the administrator's
// password it asks the user through a CPasswordPrompt, has the agent check the answer, and asks
// again after every refusal (the "Incorrect Password" notice in between) until the agent accepts
// one or the user cancels.
#pragma once

#include <optional>
#include <string>

class CMOSocketAgentProxy;
class CMOStatus;

// How the user is asked; the dialogs by default, a scripted double in tests.
class CPasswordPrompt {
  public:
    virtual ~CPasswordPrompt() = default;
    // Asks for the password of the system; nothing when the user cancelled.
    virtual std::optional<std::string> Ask(const std::string& systemName) = 0;
    // Tells the user that the agent refused the password.
    virtual void ShowRefused() = 0;
};

// The security check and the incorrect-password notice, each modal and without parent.
class CDialogPasswordPrompt : public CPasswordPrompt {
  public:
    std::optional<std::string> Ask(const std::string& systemName) override;
    void ShowRefused() override;
};

// The authorization code that the user's cancelling of the prompt gives.
inline constexpr int kPasswordCancelledCode = 12;

// Asks through `prompt` for the password of `systemName` and validates it with `agent`:
// - accepted: the status stays clear;
// - refused (authorization codes 4 to 7): the notice, the error is cleared, and the prompt again;
// - cancelled: authorization error code 12 in the status, which the error report never shows;
// - any other error: thrown as a CGuiException.
void AgentPasswordCallback(CPasswordPrompt& prompt, const std::string& systemName,
                           CMOSocketAgentProxy& agent, CMOStatus& status);
