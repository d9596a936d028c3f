/*
 * Replaces a file by renaming a finished copy over it, takes a lock beside it, and reads one up to
 * a size limit. The functions share no state; a caller that wants the lock to cover its reads and
 * writes takes it first and keeps the descriptor open. Messages that quote errno are built before
 * the clean-up calls, since close and unlink may change it.
 */
#include "platform/board/StateFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAllTo(int fd, const std::string& contents) {
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so each turn goes on where the last one stopped:
        // of 10000 bytes with 4096 taken, 5904 are left.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error) {
    // Beside the target, so that both lie in one directory and rename need not cross file systems.
    // The fixed name lets a leftover from a killed process be truncated and used again.
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot create", temporary);
        return false;
    }
    if (!WriteAllTo(fd, contents)) {
        error = Reason("cannot write", temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // A write error may show only at close, so its result is checked before the old file is
    // replaced.
    if (::close(fd) != 0) {
        error = Reason("cannot write", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = Reason("cannot replace", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

int LockStateFile(const std::string& path, std::string& error) {
    // The lock needs a file of its own because WriteFileAtomically puts a new file in the state
    // file's place: a lock on the old one would not stop a process that opens the new one.
    std::string lockPath = path + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Reason("cannot create", lockPath);
        return -1;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; only an interruption by a
    // signal leads to another try.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        error = errno == EWOULDBLOCK ? "another board uses the state file " + path
                                     : Reason("cannot lock", lockPath);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadTextFile(const std::string& path, size_t maxBytes, std::string& contents, bool& exists,
                  std::string& error) {
    exists = true;
    // Without O_NONBLOCK a FIFO would hold the board's start until some writer came.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        exists = errno != ENOENT;
        error = Reason("cannot open", path);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor and not of the path, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = Reason("cannot read", path);
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        // Tested before the append, so the text never passes maxBytes and a file of exactly that
        // size is accepted. Counting the bytes as they come also covers a file that grows during
        // the read.
        if (text.size() + static_cast<size_t>(n) > maxBytes) {
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            ::close(fd);
            return false;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    contents = std::move(text);
    return true;
}
