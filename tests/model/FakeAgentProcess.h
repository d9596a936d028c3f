#pragma once

// The fake agent as a child process of a test: started with its options, its input and output
// on pipes, spoken to a line at a time, and stopped by closing its input (killed when it does
// not end, so that a broken agent fails the test instead of hanging it).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/MOHostAddress.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"
#include "tests/support/ChildProcess.h"

class FakeAgentProcess {
  public:
    explicit FakeAgentProcess(std::vector<std::string> options = {}) {
        options.insert(options.begin(), FAKE_AGENT_PATH);
        if (process_.Start(std::move(options), ChildProcess::Options::Pipes())) {
            name_ = process_.ReadLine();
        }
    }

    ~FakeAgentProcess() { Stop(); }

    FakeAgentProcess(const FakeAgentProcess&) = delete;
    FakeAgentProcess& operator=(const FakeAgentProcess&) = delete;

    // The agent's manager name, and the port it listens on.
    const std::string& Name() const { return name_; }
    uint16_t Port() const { return CMOHostAddress(name_).GetPort(); }

    // Sends one command and waits for its "ok".
    bool Command(const std::string& line) {
        process_.Write(line + "\n");
        return process_.ReadLine() == "ok";
    }

    // The requests the agent has handled so far, in order.
    std::vector<std::string> Log() {
        process_.Write("log\n");
        std::vector<std::string> lines;
        for (std::string line = process_.ReadLine(); !line.empty() && line != "end";
             line = process_.ReadLine()) {
            lines.push_back(line);
        }
        return lines;
    }

    // The logged requests that start with `prefix`, in order.
    std::vector<std::string> LogLines(const std::string& prefix) {
        std::vector<std::string> lines;
        for (std::string& line : Log()) {
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }

    int Stop() { return process_.Stop(); }

  private:
    ChildProcess process_;
    std::string name_;
};

// Starts a test's object manager on loopback, where the fake agent calls it back.
inline void StartLocalManager(CMOSocketObjectManager& manager, CMOStatus& status) {
    manager.Initialize(0, status, "127.0.0.1");
    manager.StartAccepting(status);
}
