#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/MOMutex.h"
#include "framework/MOObjectHost.h"

class CMOController;

// The agent as the rest of the system sees it: its host name, the controllers held for it, the
// lock that guards that list, and whether the agent asks for a password. The agent server
// derives from it on the agent's side; on the client's side the agent proxy does.
//
// The controller list owns its controllers: a controller leaves it only to be disposed of (see
// DisposeController). Readers and writers of the list hold GetLock().
class CMOAgent : public CMOObjectHost {
  public:
    CMOAgent();
    ~CMOAgent() override;

    std::string GetHostName() const override;

    virtual std::uint32_t GetControllerCount();
    // A copy of the list; the controllers themselves are shared, not copied.
    virtual std::vector<CMOController*> GetControllerList();
    // Null only when the lock could not be created (memory exhausted).
    virtual CMOMutex* GetLock();
    virtual bool IsPasswordEnabled() const;

    // Ends the life of a controller taken off a list: a registered controller gives up the
    // reference its registration holds (it goes once no lookup holds it any more); one that was
    // never registered is deleted.
    static void DisposeController(CMOController* controller);

  protected:
    void SetHostName(std::string hostName) { hostName_ = std::move(hostName); }
    void SetPasswordEnabled(bool enabled) { passwordEnabled_ = enabled; }

    // Under GetLock().
    std::vector<CMOController*> controllers_;

  private:
    std::string hostName_;
    std::unique_ptr<CMOMutex> lock_;
    bool passwordEnabled_ = false;
};
