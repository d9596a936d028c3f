// The board's state lives in one file that is only ever replaced whole: the new contents go to a
// temporary beside it and are renamed over it, so that a process killed at any moment leaves
// either the old state or the new one. Nothing is flushed to disk: the state has to outlive the
// board's process, not the machine, and a flush on every change would put a disk wait into every
// event and every command that changes the board.
#pragma once

#include <cstddef>
#include <string>

// Replaces `path` with `contents` as above (mode 0600). False with a message on failure; the old
// file is then untouched.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string& error);

// Takes the lock that keeps a second board off the state file `path` (a lock on `path`.lock,
// which lasts while the answered descriptor is open). -1 with a message when another process
// holds it or it cannot be taken.
int LockStateFile(const std::string& path, std::string& error);

// Reads a whole regular file of at most `maxBytes`. False with a message when it cannot be read,
// is larger, or is no regular file (a FIFO, a device or a directory is refused without waiting on
// it); `exists` tells a missing file from one that cannot be read.
bool ReadTextFile(const std::string& path, size_t maxBytes, std::string& contents, bool& exists,
                  std::string& error);
