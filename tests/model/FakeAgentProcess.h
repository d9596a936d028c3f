#pragma once

// The fake agent as a child process of a test: started with its options, its input and output
// on pipes, spoken to a line at a time, and stopped by closing its input (killed when it does
// not end, so that a broken agent fails the test instead of hanging it).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/MOHostAddress.h"
#include "framework/MOSocketObjectManager.h"
#include "framework/MOStatus.h"

class FakeAgentProcess {
  public:
    explicit FakeAgentProcess(std::vector<std::string> options = {}) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        std::string program = FAKE_AGENT_PATH;
        argv.push_back(program.data());
        for (std::string& option : options) {
            argv.push_back(option.data());
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        name_ = ReadLine();
    }

    ~FakeAgentProcess() { Stop(); }

    FakeAgentProcess(const FakeAgentProcess&) = delete;
    FakeAgentProcess& operator=(const FakeAgentProcess&) = delete;

    // The agent's manager name, and the port it listens on.
    const std::string& Name() const { return name_; }
    uint16_t Port() const { return CMOHostAddress(name_).GetPort(); }

    // Sends one command and waits for its "ok".
    bool Command(const std::string& line) {
        Send(line);
        return ReadLine() == "ok";
    }

    // The requests the agent has handled so far, in order.
    std::vector<std::string> Log() {
        Send("log");
        std::vector<std::string> lines;
        for (std::string line = ReadLine(); !line.empty() && line != "end"; line = ReadLine()) {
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

    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (input_ >= 0 && ::write(input_, text.data(), text.size()) < 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    std::string ReadLine() {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, 30000) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') {
                return line;
            }
            line += c;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string name_;
};

// Starts this process's object manager on loopback, where the fake agent calls it back.
inline void StartLocalManager(CMOStatus& status) {
    CMOSocketObjectManager& manager = CMOSocketObjectManager::Instance();
    manager.Initialize(0, status, "127.0.0.1");
    manager.StartAccepting(status);
}
