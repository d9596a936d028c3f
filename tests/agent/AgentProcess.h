// Starts tarvo-agent for a test on a port the system chooses, in a temporary directory of its
// own with no board behind the pass-through, and stops it again.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

class AgentProcess {
  public:
    AgentProcess() {
        char pattern[] = "/tmp/tarvo-agent-test-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        std::filesystem::create_directory(BoardDirectory());
    }
    ~AgentProcess() {
        process_.Kill();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    const std::string& Directory() const { return directory_; }
    std::string BoardDirectory() const { return directory_ + "/board"; }
    std::string LogFile() const { return directory_ + "/agent.log"; }
    std::string PortFile() const { return directory_ + "/port"; }

    // Writes a file in the test's directory and answers its path.
    std::string WriteFile(const std::string& name, const std::string& text,
                          mode_t mode = 0600) const {
        const std::string path = directory_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A password file the agent accepts, holding `stage1`; its path.
    std::string WritePasswordFile(const std::string& stage1) const {
        return WriteFile("password", stage1 + "\n");
    }

    // Starts the program with `arguments` after the test's own (--port 0, --port-file and the
    // board directory); its standard error goes to LogFile(). True once it listens, with Port().
    bool Start(const std::vector<std::string>& arguments) {
        if (!Launch(arguments)) {
            return false;
        }
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(PortFile());
            if (in >> port_ && port_ != 0) {
                return true;
            }
            if (process_.Reap()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Starts the program as Start does, without waiting for it to listen.
    bool Launch(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {TARVO_AGENT_PROGRAM, "--port",   "0",
                                        "--port-file",       PortFile(), "--board-dir",
                                        BoardDirectory()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return process_.Start(std::move(all), ChildProcess::Options::ErrorTo(LogFile()));
    }

    std::uint16_t Port() const { return port_; }
    // The program's process id while it runs.
    pid_t Pid() const { return process_.Pid(); }

    // Only while the program runs: a pid of -1 would signal every process.
    void Signal(int signal) const { process_.Signal(signal); }

    // Waits up to `seconds` for the program to end; its exit code, or -1 when it did not end in
    // time or ended by a signal.
    int WaitForExit(int seconds = 30) {
        process_.WaitFor(std::chrono::seconds(seconds));
        return process_.ExitCode();
    }

    // SIGTERM, then the exit code.
    int Stop() {
        Signal(SIGTERM);
        return WaitForExit();
    }

    std::string Log() const {
        std::ifstream in(LogFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string directory_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
};
