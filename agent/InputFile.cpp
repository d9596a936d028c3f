#include "agent/InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CInputFile::~CInputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool CInputFile::Open(const std::string& path, Links links, std::string& reason) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // Without O_NONBLOCK opening a FIFO waits for a writer; O_NOCTTY keeps a terminal from
    // becoming ours.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::kRefuse) {
        flags |= O_NOFOLLOW;
    }
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    const bool checked = ::fstat(fd_, &info_) == 0;
    if (!checked || !S_ISREG(info_.st_mode)) {
        reason = checked ? kNotRegular : std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // A regular file never blocks; reads go on as usual.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool CInputFile::Read(std::size_t limit, std::string& text, std::string& reason) {
    // Read straight into `text`, so that no copy of a secret is left behind elsewhere.
    text.assign(limit, '\0');
    std::size_t filled = 0;
    bool ok = true;
    while (filled < text.size()) {
        const ssize_t count = ::read(fd_, text.data() + filled, text.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            reason = std::strerror(errno);
            ok = false;
            break;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    text.resize(filled);
    return ok;
}

int CInputFile::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}
