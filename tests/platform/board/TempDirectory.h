// Test helper: a private directory for sockets and state files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory of mode 0700 under /tmp (short, so socket paths fit), removed on destruction.
class CTempDirectory {
  public:
    CTempDirectory() {
        char pattern[] = "/tmp/tarvo-board-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~CTempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};
