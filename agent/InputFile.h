// An input file of the agent's own (password, SNMP community, client list), opened so that what
// is not a regular file is refused at once: a FIFO would block the reader until some writer came,
// a device could feed it for ever, a directory holds no text. The file is open for reading while
// the object lives.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

class CInputFile {
  public:
    // How a final symbolic link in the path is taken.
    enum class Links { kFollow, kRefuse };

    CInputFile() = default;
    ~CInputFile();
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    // The reason Open gives for a path that is there but is no regular file.
    static constexpr const char* kNotRegular = "not a regular file";

    // Opens `path` for reading without blocking and checks that it is a regular file. False with
    // the reason in `reason` (the system's text, or kNotRegular), and nothing open.
    bool Open(const std::string& path, Links links, std::string& reason);

    // The file's status as it was opened: owner and mode for the callers' own checks.
    const struct stat& Info() const { return info_; }

    // Reads from the current position into `text` until the end of the file or `limit` bytes.
    // False with the reason in `reason` on a read error.
    bool Read(std::size_t limit, std::string& text, std::string& reason);

    // Hands the descriptor over (the caller closes it); -1 when none is open.
    int Release();

  private:
    int fd_ = -1;
    struct stat info_ {};
};
