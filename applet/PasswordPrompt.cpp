#include "applet/PasswordPrompt.h"

#include <algorithm>

#include "applet/GuiException.h"
#include "applet/PasswordDlg.h"
#include "applet/PasswordFailDlg.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOStatus.h"
#include "model/MOSocketAgentProxy.h"

namespace {

// The agent's answers to a password it does not accept.
bool IsRefusal(const CMOErrorInfo& error) {
    return error.GetCategory() == MOCategory::kAuthorization && error.GetCode() >= 4 &&
           error.GetCode() <= 7;
}

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

std::optional<std::string> CDialogPasswordPrompt::Ask(const std::string& systemName) {
    CPasswordDlg dialog(nullptr, systemName);
    // A run that did not end with OK (the dialog went away) counts as cancelled.
    if (!dialog.ShowModal() || dialog.IsCancelled()) {
        return std::nullopt;
    }
    return dialog.GetPassword();
}

void CDialogPasswordPrompt::ShowRefused() {
    CPasswordFailDlg(nullptr).ShowModal();
}

void AgentPasswordCallback(CPasswordPrompt& prompt, const std::string& systemName,
                           CMOSocketAgentProxy& agent, CMOStatus& status) {
    // Each retry needs the user, so the loop ends with the user.
    for (;;) {
        std::optional<std::string> password = prompt.Ask(systemName);
        if (!password) {
            status.SetError(std::make_unique<CMOErrorInfo>(
                MOCategory::kAuthorization, kPasswordCancelledCode, "Password entry cancelled"));
            return;
        }
        agent.ValidatePassword(*password, status);
        Wipe(*password);
        const CMOErrorInfo* error = status.GetError();
        if (error == nullptr) {
            return;
        }
        if (!IsRefusal(*error)) {
            throw CGuiException(__LINE__, __FILE_NAME__, status);
        }
        status.Clear();
        prompt.ShowRefused();
    }
}
