// A FIFO that nobody writes, for tests of readers that must refuse it: opened for reading the
// usual way it would hold its reader for ever. ReturnsAtOnce lets such a reader go after a
// generous deadline, so that a test of a reader that waits fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

class TestFifo {
  public:
    // A FIFO at `path`; by default one of the running test's own.
    explicit TestFifo(std::string path = DefaultPath()) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
    }
    ~TestFifo() { ::unlink(path_.c_str()); }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    const std::string& Path() const { return path_; }

    // Runs `read` (which reads the FIFO) and answers whether it returned by itself. When it has
    // not within the deadline, a writer comes and goes until it has.
    template <typename Read>
    bool ReturnsAtOnce(Read read) {
        std::future<void> done = std::async(std::launch::async, read);
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            return true;
        }
        do {
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        return false;
    }

  private:
    static std::string DefaultPath() {
        return testing::TempDir() + "/fifo-" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
               std::to_string(::getpid());
    }

    std::string path_;
};
