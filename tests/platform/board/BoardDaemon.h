// Test helper: runs tarvo-board as its own process in a private runtime directory, and stops it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/board/BoardControl.h"
#include "tests/platform/board/TempDirectory.h"

// Runs tarvo-board with `arguments` to its end and answers its exit code (-1 when it did not
// exit by itself within 30 seconds; it is then killed).
inline int RunBoardProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TARVO_BOARD_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) {
            error = "fork failed";
            return false;
        }
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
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
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, sig);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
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

    pid_t Pid() const { return pid_; }

  private:
    std::string directory_;
    int port_ = 0;
    pid_t pid_ = -1;
};
