// A private folder with a per-user registry file in it, used for the life of one test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

class TempRegistry {
  public:
    TempRegistry() {
        char tmpl[] = "/tmp/tarvo-registry-XXXXXX";
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/components.conf";
        setenv("TARVO_COMPONENT_REGISTRY", file_.c_str(), 1);
    }
    ~TempRegistry() {
        unsetenv("TARVO_COMPONENT_REGISTRY");
        std::filesystem::remove_all(dir_);
    }
    const std::string& Dir() const { return dir_; }
    const std::string& File() const { return file_; }

  private:
    std::string dir_;
    std::string file_;
};
