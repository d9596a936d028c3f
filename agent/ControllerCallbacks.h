// Callbacks that act on an agent controller later, from another thread: the release of a
// configuration lock when the client that took it has gone, and the controller update that the
// watchdog runs when the controller's update entry runs out.
//
// Both are called as (argument words, count), the form of the socket object manager's client-gone
// callbacks and of the watchdog's entries; the first word is the controller (a CMOController
// that implements CAgentControllerHooks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CMOController;
class CMOSocketObjectManager;

// Releases the configuration lock when its holder is still (system, user); with any count but 3
// nothing happens. The three words are what AddReleaseLockCallback registered; the callback
// frees the texts and gives back the count it held on the controller. A controller that was
// disposed of meanwhile (no longer valid) is left alone.
void ReleaseLockCallback(const std::uintptr_t* arguments, std::size_t count);

// With count 1: forgets the controller's update entry, then runs a controller update (the
// caller holds no lock, no full reread); errors are dropped. Any other count does nothing. The
// agent controller removes its entry from the watchdog, waiting for a callback under way, before
// it is disposed of.
void ControllerUpdateCallback(const std::uintptr_t* arguments, std::size_t count);

// The name under which a controller's release-lock callbacks are registered.
std::string ReleaseLockCallbackName(const CMOController& controller);

// Registers the release of the lock that (system, user) took on `controller`, for when the last
// connection of (hostName, clientId) ends. The registration holds a count on the controller.
bool AddReleaseLockCallback(CMOSocketObjectManager& manager, CMOController& controller,
                            const std::string& hostName, const std::string& clientId,
                            const std::string& system, const std::string& user);

// Takes the release-lock callback that (hostName, clientId) registered on `controller` off the
// manager and frees what it held; a client gives its lock back this way (213), and a client that
// takes it again replaces its callback, so that each client has one at most.
void WithdrawReleaseLockCallback(CMOSocketObjectManager& manager, CMOController& controller,
                                 const std::string& hostName, const std::string& clientId);

// Takes every release-lock callback of `controller` off the manager and frees what each held;
// the controller's disposal calls it first, so that none runs on a controller that is gone.
void WithdrawReleaseLockCallbacks(CMOSocketObjectManager& manager, CMOController& controller);
