// The agent's log sink for tests: every line the agent writes in log mode 2, kept in order.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "agent/MOAgentImpl.h"

namespace collected_log {

inline std::mutex lock;
inline std::vector<std::string> lines;

inline void Collect(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(line);
}

}  // namespace collected_log

// Collects the log lines of the agents handed Sink(), from construction (cleared) on.
class CollectedLog {
  public:
    CollectedLog() {
        std::lock_guard<std::mutex> hold(collected_log::lock);
        collected_log::lines.clear();
    }

    // The sink to hand an agent (AgentServiceSettings::logSink) whose lines are collected.
    static AgentLogSink Sink() { return collected_log::Collect; }

    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(collected_log::lock);
        return collected_log::lines;
    }
    static bool Logged(const std::string& line) {
        const std::vector<std::string> all = Lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};
