// Starts tarvo-agent for a test on a port the system chooses, in a temporary directory of its
// own with no board behind the pass-through, and stops it again.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class AgentProcess {
  public:
    AgentProcess() {
        char pattern[] = "/tmp/tarvo-agent-test-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        std::filesystem::create_directory(BoardDirectory());
    }
    ~AgentProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    const std::string& Directory() const { return directory_; }
    std::string BoardDirectory() const { return directory_ + "/board"; }
    std::string LogFile() const { return directory_ + "/agent.log"; }

    // Writes a file in the test's directory and answers its path.
    std::string WriteFile(const std::string& name, const std::string& text,
                          mode_t mode = 0600) const {
        const std::string path = directory_ + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Starts the program with `arguments` after the test's own (--port 0, --port-file and the
    // board directory); its standard error goes to LogFile(). True once it listens, with Port().
    bool Start(const std::vector<std::string>& arguments) {
        const std::string portFile = directory_ + "/port";
        std::vector<std::string> all = {TARVO_AGENT_PROGRAM, "--port", "0",
                                        "--port-file",       portFile, "--board-dir",
                                        BoardDirectory()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : all) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            const int log = ::open(LogFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(portFile);
            if (in >> port_ && port_ != 0) {
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitStatus_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::uint16_t Port() const { return port_; }

    // Only while the program runs: a pid of -1 would signal every process.
    void Signal(int signal) const {
        if (pid_ > 0) {
            ::kill(pid_, signal);
        }
    }

    // Waits up to `seconds` for the program to end; its exit code, or -1 when it did not end in
    // time or ended by a signal.
    int WaitForExit(int seconds = 30) {
        for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exitStatus_ = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0 || !WIFEXITED(exitStatus_)) {
            return -1;
        }
        return WEXITSTATUS(exitStatus_);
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
    pid_t pid_ = -1;
    int exitStatus_ = 0;
    std::uint16_t port_ = 0;
};
