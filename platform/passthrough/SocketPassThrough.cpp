#include "platform/passthrough/SocketPassThrough.h"

#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/passthrough/PassThroughWire.h"

namespace {

class CSocketHandle : public CPassThroughHandle {
  public:
    explicit CSocketHandle(int fd) : fd_(fd) {}
    ~CSocketHandle() override { ::close(fd_); }

    bool Control(uint32_t code, uint8_t* buffer, uint32_t length,
                 uint32_t& bytesReturned) override {
        bytesReturned = 0;
        // One exchange at a time on this connection; other handles have their own.
        std::lock_guard lock(mutex_);
        if (broken_) {
            return false;
        }
        bool completed = false;
        uint32_t returned = 0;
        if (!passthrough_wire::SendRequest(fd_, code, buffer, length) ||
            !passthrough_wire::ReceiveReply(fd_, completed, returned, buffer, length)) {
            // The stream is out of step or gone; nothing more can be trusted on it.
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            return false;
        }
        bytesReturned = completed ? returned : 0;
        return completed;
    }

  private:
    int fd_;
    std::mutex mutex_;
    bool broken_ = false;
};

}  // namespace

std::unique_ptr<CPassThroughHandle> CSocketPassThrough::Open(int port) {
    if (port < 0) {
        return nullptr;
    }
    int fd = passthrough_wire::ConnectLocal(passthrough_wire::PortSocketPath(directory_, port));
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CSocketHandle>(fd);
}
