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

// Collects the agent's log lines from construction (cleared) to destruction.
class CollectedLog {
  public:
    CollectedLog() {
        std::lock_guard<std::mutex> hold(collected_log::lock);
        collected_log::lines.clear();
        SetAgentLogSink(collected_log::Collect);
    }
    ~CollectedLog() { SetAgentLogSink(nullptr); }

    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(collected_log::lock);
        return collected_log::lines;
    }
    static bool Logged(const std::string& line) {
        const std::vector<std::string> all = Lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};
