// A program a test runs as its own process: started with its arguments (and, when given, its whole
// environment), optionally with its standard input and output on pipes and its standard error in
// a file, spoken to a line at a time, waited for with a deadline and killed when it overruns it,
// so that a broken program fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class ChildProcess {
  public:
    struct Options {
        bool pipeInput = false;   // standard input from a pipe: Write(), CloseInput()
        bool pipeOutput = false;  // standard output into a pipe: ReadLine()
        std::string errorFile;    // when set, standard error goes to this file, truncated
        std::vector<std::string> environment;  // when set, the whole environment ("NAME=value")

        // Input and output both on pipes, for a program spoken to a line at a time.
        static Options Pipes() {
            Options options;
            options.pipeInput = true;
            options.pipeOutput = true;
            return options;
        }
        // Standard error into `file`.
        static Options ErrorTo(std::string file) {
            Options options;
            options.errorFile = std::move(file);
            return options;
        }
    };

    ChildProcess() = default;
    ~ChildProcess() {
        Kill();
        CloseInput();
        CloseOutput();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `arguments[0]` with `arguments`. False when the pipes or the fork failed; a program
    // that cannot be executed ends at once with 127.
    bool Start(std::vector<std::string> arguments) {
        return Start(std::move(arguments), Options());
    }
    bool Start(std::vector<std::string> arguments, const Options& options) {
        if (arguments.empty() || Running()) {
            return false;
        }
        std::vector<std::string> environment = options.environment;
        std::vector<char*> argv = Pointers(arguments);
        std::vector<char*> envp = Pointers(environment);
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if ((options.pipeInput && ::pipe2(in, O_CLOEXEC) != 0) ||
            (options.pipeOutput && ::pipe2(out, O_CLOEXEC) != 0)) {
            CloseAll(in, out);
            return false;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) {
            CloseAll(in, out);
            return false;
        }
        if (pid_ == 0) {
            // A test that dies (a sanitizer's abort) must not leave its agent or board running:
            // they would hold the test's output open and keep the runner waiting for them.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
            if (in[0] >= 0) {
                ::dup2(in[0], STDIN_FILENO);
            }
            if (out[1] >= 0) {
                ::dup2(out[1], STDOUT_FILENO);
            }
            if (!options.errorFile.empty()) {
                const int log =
                    ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(log, STDERR_FILENO);
            }
            if (environment.empty()) {
                ::execv(argv[0], argv.data());
            } else {
                ::execve(argv[0], argv.data(), envp.data());
            }
            ::_exit(127);
        }
        status_ = 0;
        CloseOne(in[0]);
        CloseOne(out[1]);
        input_ = in[1];
        output_ = out[0];
        return true;
    }

    // Only while the program runs (not yet reaped): -1 otherwise.
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }

    // Only while the program runs: a pid of -1 would signal every process.
    void Signal(int signal) const {
        if (pid_ > 0) {
            ::kill(pid_, signal);
        }
    }

    // Writes `text` to the program's input; on failure the input is closed.
    bool Write(const std::string& text) {
        if (input_ < 0) {
            return false;
        }
        if (::write(input_, text.data(), text.size()) < 0) {
            CloseInput();
            return false;
        }
        return true;
    }

    void CloseInput() { CloseOne(input_); }

    // One line of the program's output without its newline; what came before the end of the
    // output, an error or `timeout` without a character.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string line;
        char c = 0;
        while (output_ >= 0) {
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0 ||
                ::read(output_, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    // Reaps the program if it has ended, without waiting; true once it has.
    bool Reap() {
        if (pid_ <= 0) {
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        Ended(status);
        return true;
    }

    // Waits up to `timeout` for the program to end; true once it has.
    bool WaitFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Reap()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits for the program to end, however long it takes; its wait status, -1 when it was not
    // running.
    int Wait() {
        if (pid_ <= 0) {
            return -1;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        Ended(status);
        return status;
    }

    // SIGKILL and reap, when the program still runs.
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }

    // Closes the program's input and waits up to `timeout` for it to end, killing it when it
    // does not; its exit code, or -1 when it was not running, was killed or ended by a signal.
    int Stop(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (pid_ <= 0) {
            return -1;
        }
        CloseInput();
        if (!WaitFor(timeout)) {
            Kill();
        }
        CloseOutput();
        return ExitCode();
    }

    // The wait status of the program's end (0 before it has ended), and its exit code: -1 while
    // it runs or when a signal ended it.
    int Status() const { return status_; }
    int ExitCode() const {
        if (pid_ > 0 || !WIFEXITED(status_)) {
            return -1;
        }
        return WEXITSTATUS(status_);
    }

  private:
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& s : strings) {
            pointers.push_back(s.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    static void CloseOne(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    static void CloseAll(int (&in)[2], int (&out)[2]) {
        CloseOne(in[0]);
        CloseOne(in[1]);
        CloseOne(out[0]);
        CloseOne(out[1]);
    }

    void CloseOutput() { CloseOne(output_); }

    void Ended(int status) {
        status_ = status;
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int status_ = 0;
    int input_ = -1;
    int output_ = -1;
};
