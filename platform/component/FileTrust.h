// Whether a file may be trusted to name or hold code that this process runs.
//
// A registry file or component library that another user can write could make the host load
// that user's code, so both are refused unless the file, and the directory that holds it, are
// owned by this user or root and writable by nobody else. A sticky directory (such as /tmp)
// keeps others from replacing files they do not own, so it passes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace component {

namespace detail {

inline bool OwnedAndClosed(const struct stat& st, bool directory) {
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return directory && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace detail

// True when path names a regular file that only its owner (this user or root) can change, with
// the file's resolved path in *resolved when that is given: open that path, not the one checked,
// so that a link changed after the check cannot lead elsewhere. Otherwise false with the reason
// in *why.
inline bool IsTrustedFile(const std::string& path, std::string* why,
                          std::string* resolved = nullptr) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        *why = path + ": cannot be resolved";
        return false;
    }
    struct stat st {};
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = path + ": not a regular file";
        return false;
    }
    if (!detail::OwnedAndClosed(st, false)) {
        *why = std::string(real) + ": refused, it is writable by users other than its owner";
        return false;
    }
    std::string dir(real);
    dir.erase(dir.find_last_of('/') == 0 ? 1 : dir.find_last_of('/'));
    struct stat dst {};
    if (stat(dir.c_str(), &dst) != 0 || !detail::OwnedAndClosed(dst, true)) {
        *why = std::string(real) + ": refused, its folder " + dir +
               " is writable by users other than its owner";
        return false;
    }
    if (resolved != nullptr) {
        *resolved = real;
    }
    return true;
}

}  // namespace component
