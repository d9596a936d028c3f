// Test helper: runs tarvo-board as its own process in a private runtime directory, and stops it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/board/BoardControl.h"
#include "tests/platform/board/TempDirectory.h"
#include "tests/support/ChildProcess.h"

// Runs tarvo-board with `arguments` to its end and answers its exit code (-1 when it did not
// exit by itself within 30 seconds; it is then killed).
inline int RunBoardProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TARVO_BOARD_PROGRAM);
    ChildProcess program;
    if (!program.Start(std::move(arguments))) {
        return -1;
    }
    return program.Stop();
}

class CBoardDaemon {
  public:
    ~CBoardDaemon() { Stop(SIGTERM); }

    // Starts the board on `port` in `directory` with `arguments` and waits until it answers on its
    // control socket.
    bool Start(const std::string& directory, int port, const std::vector<std::string>& arguments,
               std::string& error) {
        directory_ = directory;
        port_ = port;
        std::vector<std::string> all = {TARVO_BOARD_PROGRAM, "--dir", directory, "--port",
                                        std::to_string(port)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        if (!process_.Start(std::move(all))) {
            error = "fork failed";
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (process_.Reap()) {
                error = "tarvo-board exited at start";
                return false;
            }
            std::string reply;
            std::string why;
            if (SendBoardCommand(directory_, port_, "state", reply, why)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        error = "tarvo-board did not come up";
        Stop(SIGKILL);
        return false;
    }

    // Sends `sig` and waits for the process; answers its wait status.
    int Stop(int sig) {
        if (!process_.Running()) {
            return -1;
        }
        process_.Signal(sig);
        return process_.Wait();
    }

    // Sends a control command; the reply, or "error: ..." when the board cannot be reached.
    std::string Command(const std::string& line) const {
        std::string reply;
        std::string error;
        if (!SendBoardCommand(directory_, port_, line, reply, error)) {
            return "error: " + error;
        }
        return reply;
    }

    pid_t Pid() const { return process_.Pid(); }

  private:
    std::string directory_;
    int port_ = 0;
    ChildProcess process_;
};
