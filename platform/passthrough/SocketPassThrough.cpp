#include "platform/passthrough/SocketPassThrough.h"

#include <cerrno>
#include <map>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/passthrough/EventWaitRequest.h"
#include "platform/passthrough/PassThroughWire.h"

// The open connections of one backend, by socket path, so that all of a hung board's can be shut
// down at once.
class CSocketConnections {
  public:
    void Add(const std::string& path, int fd) {
        std::lock_guard lock(mutex_);
        open_.emplace(path, fd);
    }

    // Called before `fd` is closed, so that ShutDownAll never reaches a number used again.
    void Remove(const std::string& path, int fd) {
        std::lock_guard lock(mutex_);
        auto [first, last] = open_.equal_range(path);
        for (auto it = first; it != last; ++it) {
            if (it->second == fd) {
                open_.erase(it);
                return;
            }
        }
    }

    // Every call on a connection to `path` fails from now on; one blocked in a wait ends.
    void ShutDownAll(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto [first, last] = open_.equal_range(path);
        for (auto it = first; it != last; ++it) {
            ::shutdown(it->second, SHUT_RDWR);
        }
    }

  private:
    std::mutex mutex_;
    std::multimap<std::string, int> open_;  // guarded by mutex_
};

namespace {

// "30 seconds", "1 second" or "250 ms".
std::string DescribeTimeout(std::chrono::milliseconds timeout) {
    const auto count = timeout.count();
    if (count % 1000 != 0) {
        return std::to_string(count) + " ms";
    }
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

class CSocketHandle : public CPassThroughHandle {
  public:
    CSocketHandle(int fd, std::string path, std::chrono::milliseconds timeout,
                  CSocketPassThrough::Log log, std::shared_ptr<CSocketConnections> connections)
        : fd_(fd),
          path_(std::move(path)),
          timeout_(timeout),
          log_(std::move(log)),
          connections_(std::move(connections)) {
        connections_->Add(path_, fd_);
    }
    ~CSocketHandle() override {
        connections_->Remove(path_, fd_);
        ::close(fd_);
    }

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        bytesReturned = 0;
        // One exchange at a time on this connection; other handles have their own.
        std::lock_guard lock(mutex_);
        if (broken_) {
            return false;
        }
        const passthrough_wire::Deadline deadline = passthrough_wire::DeadlineAfter(timeout_);
        const passthrough_wire::Deadline replyDeadline =
            IsEventWaitRequest(code, buffer, length) ? std::nullopt : deadline;
        bool completed = false;
        uint32_t returned = 0;
        errno = 0;
        if (!passthrough_wire::SendRequest(fd_, code, buffer, length, deadline) ||
            !passthrough_wire::ReceiveReply(fd_, completed, returned, buffer, length,
                                            replyDeadline)) {
            const bool timedOut = errno == ETIMEDOUT;
            // The stream is out of step or gone; nothing more can be trusted on it.
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            if (timedOut) {
                if (log_) {
                    log_("The board at " + path_ + " did not answer within " +
                         DescribeTimeout(timeout_) + "; its connections are closed.");
                }
                connections_->ShutDownAll(path_);
            }
            return false;
        }
        bytesReturned = completed ? returned : 0;
        return completed;
    }

  private:
    int fd_;
    const std::string path_;
    const std::chrono::milliseconds timeout_;
    const CSocketPassThrough::Log log_;
    const std::shared_ptr<CSocketConnections> connections_;
    std::mutex mutex_;
    bool broken_ = false;
};

}  // namespace

CSocketPassThrough::CSocketPassThrough(std::string directory, std::chrono::milliseconds timeout,
                                       Log log)
    : directory_(std::move(directory)),
      timeout_(timeout),
      log_(std::move(log)),
      connections_(std::make_shared<CSocketConnections>()) {}

CSocketPassThrough::~CSocketPassThrough() = default;

std::unique_ptr<CPassThroughHandle> CSocketPassThrough::Open(int port) {
    if (port < 0) {
        return nullptr;
    }
    std::string path = passthrough_wire::PortSocketPath(directory_, port);
    const int fd = passthrough_wire::ConnectLocal(path, passthrough_wire::DeadlineAfter(timeout_));
    if (fd < 0) {
        // No socket, or nobody behind it, is no board; those two are boards that cannot serve.
        if (errno == ETIMEDOUT && log_) {
            log_("The board at " + path + " took no connection within " +
                 DescribeTimeout(timeout_) + "; it is not used.");
        } else if (errno == EPERM && log_) {
            log_("The board at " + path + " runs as another user; it is not used.");
        }
        return nullptr;
    }
    return std::make_unique<CSocketHandle>(fd, std::move(path), timeout_, log_, connections_);
}
