#pragma once

// What the applet's connection tests share: a connector whose object manager listens on
// loopback (where the fake agent calls back), a password prompt that answers from a script, a
// resolver with fixed answers, a wait that turns the event loop with a generous deadline, and a
// probe that runs while the fake agent holds a request.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "applet/ConnectionProgressDlg.h"
#include "applet/DisplayManager.h"
#include "applet/HostResolver.h"
#include "applet/PasswordPrompt.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "model/MOAgentConnector.h"
#include "tests/model/FakeAgentProcess.h"

class LoopbackConnector : public CMOAgentConnector {
  public:
    explicit LoopbackConnector(CMOSocketObjectManager& manager) : CMOAgentConnector(manager) {}
    void InitObjectManager(uint16_t port, CMOStatus& status) override {
        if (status.IsOk()) {
            GetManager().Initialize(port, status, "127.0.0.1");
        }
    }
};

// Answers each prompt with the next scripted password (nothing: cancelled) and counts the
// notices of a refused one.
class ScriptedPrompt : public CPasswordPrompt {
  public:
    void Answer(std::optional<std::string> password) { answers.push_back(std::move(password)); }

    std::optional<std::string> Ask(const std::string& systemName) override {
        asked.push_back(systemName);
        if (answers.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowRefused() override { ++refusals; }

    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked;
    int refusals = 0;
};

// Every name is "localhost" at 127.0.0.1, every address is "localhost"; or failures with a code.
class FixedResolver : public CHostResolver {
  public:
    bool ByName(const std::string&, std::string& officialName, std::string& address,
                int& error) override {
        if (nameError != 0) {
            error = nameError;
            return false;
        }
        officialName = "localhost";
        address = addressText;
        return true;
    }
    bool ByAddress(const std::string&, std::string& hostName, int& error) override {
        if (addressError != 0) {
            error = addressError;
            return false;
        }
        hostName = "localhost";
        return true;
    }

    int nameError = 0;
    int addressError = 0;
    std::string addressText = "127.0.0.1";
};

// A new run of the applet in this process: its connection dialog connects on its first showing
// again.
inline void ArmConnectionDialog() {
    CConnectionProgressDlg::SetFirstShowPending(true);
}

// Turns the event loop (deferred deletions included) until `done` holds or a deadline far
// beyond any normal run has passed.
inline bool WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// While the fake agent holds a request unanswered (started with --hold, or told "hold"): a
// timer that turns with whatever loop the GUI thread runs checks every 50 ms whether the agent
// holds one yet, then calls `step` at each turn until it answers true, then has the agent
// answer. A GUI thread that blocks on the agent never runs it; the agent then answers by itself
// after a while, and Done stays false.
class WhileAgentHolds {
  public:
    WhileAgentHolds(FakeAgentProcess& agent, std::function<bool()> step)
        : m_agent(agent), m_step(std::move(step)) {
        m_clock.start();
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Turn(); });
        m_timer.start();
    }
    ~WhileAgentHolds() { Finish(); }

    // Whether `step` ran to its end while the agent still held the request.
    bool Done() const { return m_done && m_releasedHeld; }

  private:
    void Turn() {
        if (m_finished) {
            return;
        }
        if (m_clock.elapsed() > 30000) {
            Finish();
            return;
        }
        if (!m_held) {
            const std::vector<std::string> log = m_agent.Log();
            m_held = std::find(log.begin(), log.end(), "held") != log.end();
            return;
        }
        if (m_step()) {
            m_done = true;
            Finish();
        }
    }
    void Finish() {
        if (!m_finished) {
            m_finished = true;
            m_timer.stop();
            m_releasedHeld = m_agent.Command("release");
        }
    }

    FakeAgentProcess& m_agent;
    std::function<bool()> m_step;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_held = false;
    bool m_done = false;
    bool m_releasedHeld = false;
    bool m_finished = false;
};
