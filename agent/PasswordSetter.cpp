#include "agent/PasswordSetter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/MOClientPassword.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOPasswordDigest.h"
#include "framework/MOStatus.h"

namespace {

// Longer than any password the applet takes, so that an overlong one is refused for its length.
constexpr std::size_t kLineLimit = 256;

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Echo off on a terminal for the lifetime of the object; restored however the read ends.
class NoEcho {
  public:
    explicit NoEcho(int fd) : m_fd(fd) {
        if (::isatty(fd) == 1 && ::tcgetattr(fd, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            // What was typed ahead has been echoed already: it is dropped, not taken.
            m_active = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        }
    }
    ~NoEcho() {
        if (m_active) {
            // Input typed after the line (the retyped password, say) is kept.
            ::tcsetattr(m_fd, TCSANOW, &m_saved);
        }
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool ReadSecretLine(int in, int out, const char* prompt, std::size_t limit, std::string& line) {
    line.clear();
    // Echo goes off before the prompt shows, so that nothing typed after the prompt is echoed.
    const NoEcho quiet(in);
    WriteAll(out, prompt, std::strlen(prompt));
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(in, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (c == '\n') {
            break;
        }
        if (line.size() < limit) {
            line.push_back(c);
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

bool ReplaceFileOwnerOnly(const std::string& path, const std::string& contents,
                          std::string& error) {
    const std::filesystem::path target(path);
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Built by appending: a text added to the front of a temporary makes gcc's optimiser see an
    // overlapping copy that never happens.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(".XXXXXX");
    std::string temporary = (directory / hidden).string();
    // mkstemp creates the file with mode 0600 and fails rather than open what exists.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                   WriteAll(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    if (!written) {
        error = Reason("cannot write", temporary);
    }
    if (::close(fd) != 0 && written) {
        written = false;
        error = Reason("cannot write", temporary);
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = Reason("cannot replace", path);
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename lasts across a crash only once the directory is on disk too.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

int SetAgentPassword(const std::string& path, int in, int out, std::string& error) {
    std::string first;
    std::string second;
    struct Wiped {
        std::string& a;
        std::string& b;
        ~Wiped() {
            WipeText(a);
            WipeText(b);
        }
    } wiped{first, second};

    if (!ReadSecretLine(in, out, "New agent password: ", kLineLimit, first)) {
        error = "no password was given; nothing was changed";
        return 1;
    }
    // The applet's own check, so that the agent never holds a password the applet cannot send.
    CMOStatus status;
    CMOClientPassword::ValidateFormat(first, status);
    if (status.IsError()) {
        error = status.GetError()->GetMessage();
        return 1;
    }
    if (!ReadSecretLine(in, out, "Retype the new agent password: ", kLineLimit, second)) {
        error = "the password was not retyped; nothing was changed";
        return 1;
    }
    if (first != second) {
        error = "the two passwords do not match; nothing was changed";
        return 1;
    }
    std::string stage1 = ScramblePassword(first);
    if (stage1.empty()) {
        error = "cannot compute the password's stage-1 form";
        return 1;
    }
    stage1.push_back('\n');
    const bool replaced = ReplaceFileOwnerOnly(path, stage1, error);
    WipeText(stage1);
    return replaced ? 0 : 1;
}
