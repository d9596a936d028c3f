// Command time-outs of one controller: what the agent controller keeps to arm and disarm them,
// and the scoped guard that its operations put around each command.
//
// The current command timer is read and written under the controller's lock, which the callers
// hold; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CPassThroughHandle;

// Where command time-outs are armed: the agent, which forwards to its reset thread.
class CCommandTimerService {
  public:
    virtual ~CCommandTimerService() = default;
    // A time-out of `seconds` on the controller behind `access`; its id, 0 when none was armed.
    virtual std::uint32_t AddCommandTimer(std::uint32_t seconds, CPassThroughHandle* access,
                                          const std::string& description) = 0;
    // 1 when the timer was cancelled.
    virtual std::uint32_t RemoveCommandTimer(std::uint32_t id) = 0;
};

// Arms and disarms a controller's command timers; the agent controller embeds one.
class CCommandTimers {
  public:
    // `service` may be null (no time-outs); it and the access must outlive this object. The
    // access is asked for at each arming, since the hardware object may change it.
    CCommandTimers(CCommandTimerService* service, std::string controllerName,
                   std::function<CPassThroughHandle*()> access);

    // With `seconds` not 0, arms a timer described "Subsystem <name> : <text>". Its id goes to
    // `outId` when given, else it becomes the current command timer (a current timer still armed
    // is cancelled first: a controller has one at a time). 0 seconds arm nothing and give id 0.
    // Answers the id.
    std::uint32_t ArmCommandTimer(std::uint32_t seconds, const std::string& text,
                                  std::uint32_t* outId = nullptr);
    // Cancels `*id` when given, else the current command timer; the id is cleared where it was
    // kept when the cancel succeeded. 0 when there was nothing to cancel.
    std::uint32_t DisarmCommandTimer(std::uint32_t* id = nullptr);

    std::uint32_t GetCurrentTimer() const { return current_; }

  private:
    CCommandTimerService* const service_;
    const std::string controllerName_;
    const std::function<CPassThroughHandle*()> access_;
    std::uint32_t current_ = 0;
};

// What a controller offers to guard its commands with time-outs.
class CCommandTimerOwner {
  public:
    virtual ~CCommandTimerOwner() = default;
    virtual std::uint32_t ArmCommandTimer(std::uint32_t seconds, const std::string& text,
                                          std::uint32_t* outId = nullptr) = 0;
    virtual std::uint32_t DisarmCommandTimer(std::uint32_t* id = nullptr) = 0;
};

// A command time-out for a scope: armed on construction, disarmed on every way out. It keeps its
// own timer id, so that guards that nest, or a timer another thread armed meanwhile, are never
// disarmed in its place.
class CommandTimerGuard {
  public:
    CommandTimerGuard(CCommandTimerOwner& controller, std::uint32_t seconds,
                      const std::string& text);
    ~CommandTimerGuard();

    CommandTimerGuard(const CommandTimerGuard&) = delete;
    CommandTimerGuard& operator=(const CommandTimerGuard&) = delete;

    std::uint32_t GetId() const { return id_; }

  private:
    CCommandTimerOwner& controller_;
    std::uint32_t id_ = 0;
};
