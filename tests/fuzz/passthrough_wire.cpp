// The pass-through wire between the socket backend and the board daemon, read from a stream that
// holds the input. With the first byte even the board's side: requests taken one after another
// and answered by a fresh board, as a daemon's port connection does. With it odd the backend's
// side: one reply to a request of the length the next two bytes give.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/passthrough/PassThroughWire.h"
#include "tests/fuzz/BoardUnderTest.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A connected socket whose peer sends `bytes` and then ends the stream, taking in whatever comes
// back, as the other end of a connection does. The peer's threads end with the connection.
class Peer {
  public:
    Peer(const uint8_t* bytes, size_t size) {
        int fds[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        fd_ = fds[0];
        peer_ = fds[1];
        writer_ = std::thread([this, bytes, size] {
            passthrough_wire::WriteAll(peer_, bytes, size);
            ::shutdown(peer_, SHUT_WR);
        });
        reader_ = std::thread([this] {
            char sink[4096];
            while (::recv(peer_, sink, sizeof sink, 0) > 0) {
            }
        });
    }
    ~Peer() {
        ::shutdown(fd_, SHUT_RDWR);
        writer_.join();
        reader_.join();
        ::close(fd_);
        ::close(peer_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    int peer_ = -1;
    std::thread writer_;
    std::thread reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        Peer peer(data + 1, size - 1);
        std::unique_ptr<CBoard> board = StoppedBoard(DefaultBoardModel());
        uint32_t code = 0;
        std::vector<uint8_t> buffer;
        while (passthrough_wire::ReceiveRequest(peer.fd(), code, buffer)) {
            FUZZ_CHECK(buffer.size() <= passthrough_wire::kMaxBufferLength);
            uint32_t returned = 0;
            const bool completed =
                board->Control(code, buffer.data(), static_cast<uint32_t>(buffer.size()), returned);
            FUZZ_CHECK(passthrough_wire::SendReply(peer.fd(), completed, returned, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size())));
        }
        return 0;
    }
    const uint32_t length = data[1] | (uint32_t{data[2]} << 8);
    Peer peer(data + 3, size - 3);
    std::vector<uint8_t> buffer(length);
    bool completed = false;
    uint32_t returned = 0;
    if (passthrough_wire::ReceiveReply(peer.fd(), completed, returned, buffer.data(), length)) {
        FUZZ_CHECK(returned <= length);
    }
    return 0;
}
