// Test helper: a board daemon that hangs. Its port socket ("scsi0.sock" in the directory)
// listens but never takes a connection off its queue, so what is sent to it is never answered;
// FillQueue makes the next connect wait for room that never comes.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

class CHungBoard {
  public:
    explicit CHungBoard(const std::string& directory, int backlog = 16)
        : path_(directory + "/scsi0.sock") {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, backlog), 0);
    }
    ~CHungBoard() {
        Close();
        for (int fd : queued_) {
            ::close(fd);
        }
    }

    // Fills the connection queue, so that the next connect waits for room.
    void FillQueue() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        for (int i = 0; i < 1024; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                return;
            }
            queued_.push_back(fd);
        }
        ADD_FAILURE() << "the queue never filled";
    }

    // Closing the listener ends every wait on it.
    void Close() {
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

  private:
    std::string path_;
    int listener_ = -1;
    std::vector<int> queued_;
};
