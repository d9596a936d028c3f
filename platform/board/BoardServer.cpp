/*
 * Runs a local socket server with two listening sockets, an accept thread for each, and one thread
 * per accepted connection. A port connection loops over requests for the target's Control until
 * the peer goes away; a control connection carries one line and one reply. The accept threads and
 * Stop share connections_ and stopping_ under mutex_. A connection's thread reports its end
 * through its done flag, and joining and closing are left to ReapFinished or Stop.
 */
#include "platform/board/BoardServer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/board/BoardControl.h"
#include "platform/passthrough/PassThroughWire.h"

bool PrepareRuntimeDirectory(const std::string& directory, std::string& error) {
    if (directory.empty()) {
        error = "no runtime directory";
        return false;
    }
    // EEXIST counts as success, so a directory made earlier is accepted here; the checks below
    // then apply equally to a new and a found one.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the directory's place is refused.
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = directory + " is not a directory";
        return false;
    }
    // 0755 & 077 is 055 and is refused, while 0700 gives 0. The mode of an existing directory is
    // checked but not changed.
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = directory + " must belong to this user and be closed to others (mode 0700)";
        return false;
    }
    return true;
}

// The paths are built from directory_, not from the parameter, which has been moved from by then.
// This relies on directory_ being declared before them in the class.
CBoardServer::CBoardServer(std::shared_ptr<CPassThroughTarget> target, CommandHandler commands,
                           std::string directory, int port)
    : target_(std::move(target)),
      commands_(std::move(commands)),
      directory_(std::move(directory)),
      port_(port),
      portPath_(passthrough_wire::PortSocketPath(directory_, port)),
      controlPath_(passthrough_wire::ControlSocketPath(directory_, port)) {}

CBoardServer::~CBoardServer() {
    Stop();
}

bool CBoardServer::Listen(const std::string& path, int& fd, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the copy below takes the terminating null along.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        // A socket file outlives its process, so a trial connection tells a live board from a dead
        // one. The file of a dead one must go, or bind would fail on the existing path.
        int probe = passthrough_wire::ConnectLocal(path);
        if (probe >= 0) {
            ::close(probe);
            error = "another board serves " + path;
            return false;
        }
        ::unlink(path.c_str());  // left by a board that died
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The chain stops at the first failure, so errno still belongs to that step in the message.
    // chmod comes before listen, so no one can connect until the mode is 0600.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        return false;
    }
    return true;
}

bool CBoardServer::Start(std::string& error) {
    if (port_ < 0 || !PrepareRuntimeDirectory(directory_, error)) {
        if (port_ < 0) {
            error = "bad port";
        }
        return false;
    }
    if (!Listen(portPath_, portFd_, error)) {
        return false;
    }
    // Undoes the port socket when the control socket fails. With portFd_ back at -1, Stop knows
    // that there is nothing to join or close.
    if (!Listen(controlPath_, controlFd_, error)) {
        ::close(portFd_);
        portFd_ = -1;
        ::unlink(portPath_.c_str());
        return false;
    }
    // Both sockets listen before either thread starts, so a failed Start has no thread to end.
    portAcceptor_ = std::thread([this] { AcceptLoop(portFd_, false); });
    controlAcceptor_ = std::thread([this] { AcceptLoop(controlFd_, true); });
    return true;
}

void CBoardServer::Stop() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        // Returns at once when Start failed or never ran, and on a second call, such as the
        // destructor's after an explicit Stop.
        if (stopping_ || portFd_ < 0) {
            return;
        }
        // Set before the shutdowns, which wake the accept threads: they then find the flag and
        // return, and a connection accepted late is closed instead of added.
        stopping_ = true;
        ::shutdown(portFd_, SHUT_RDWR);
        ::shutdown(controlFd_, SHUT_RDWR);
        for (Connection& c : connections_) {
            ::shutdown(c.fd, SHUT_RDWR);
        }
    }
    // Joined without the lock: the threads take it on their way out.
    portAcceptor_.join();
    controlAcceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Both acceptors have ended, so no connection can be added after this.
        finished.splice(finished.end(), connections_);
    }
    for (Connection& c : finished) {
        // Joined before the close, so that the descriptor's number cannot be reused while the
        // thread may still work on it.
        c.thread.join();
        ::close(c.fd);
    }
    ::close(portFd_);
    ::close(controlFd_);
    ::unlink(portPath_.c_str());
    ::unlink(controlPath_.c_str());
}

// Moves finished connections to a local list under the lock and joins them outside it. It runs
// when a connection is accepted, so an ended one keeps its descriptor until the next client comes
// or Stop runs.
void CBoardServer::ReapFinished() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which the iterator belongs to the other list and its
            // successor would be looked up there.
            auto next = std::next(it);
            if (it->done) {
                finished.splice(finished.end(), connections_, it);
            }
            it = next;
        }
    }
    for (Connection& c : finished) {
        c.thread.join();
        ::close(c.fd);
    }
}

void CBoardServer::AcceptLoop(int listenFd, bool control) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Both errors concern a single call and not the listener, so accept is tried again at
            // once.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
            }
            // Out of descriptors or memory: the error lasts a while, so wait rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ReapFinished();
        if (!passthrough_wire::PeerIsTrusted(fd)) {
            ::close(fd);
            continue;
        }
        // Held until the thread is stored: testing stopping_, adding the connection and starting
        // its thread are one step to Stop, which therefore cannot miss one.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // A list keeps its elements in place, even when they are spliced to another list, so the
        // reference the thread captures stays valid until the element is destroyed after the join.
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.thread = std::thread([this, &c, control] {
            control ? ServeControl(c) : ServePort(c);
            c.done = true;
        });
    }
}

void CBoardServer::ServePort(Connection& connection) {
    uint32_t code = 0;
    std::vector<uint8_t> buffer;
    while (passthrough_wire::ReceiveRequest(connection.fd, code, buffer)) {
        uint32_t returned = 0;
        // A call that does not complete still gets a reply and leaves the connection open; only a
        // failed receive or send ends the loop.
        bool completed =
            target_->Control(code, buffer.data(), static_cast<uint32_t>(buffer.size()), returned);
        if (!passthrough_wire::SendReply(connection.fd, completed, returned, buffer.data(),
                                         static_cast<uint32_t>(buffer.size()))) {
            return;
        }
    }
}

void CBoardServer::ServeControl(Connection& connection) {
    std::string line;
    char c = 0;
    // Reads one byte at a time to stop at the newline; a peer that closes early also ends the
    // line, and what came so far is run. The line may grow one character past the limit, which is
    // how a command that is too long is told from one of exactly kMaxControlLine.
    while (line.size() <= kMaxControlLine && passthrough_wire::ReadAll(connection.fd, &c, 1) &&
           c != '\n') {
        line += c;
    }
    std::string reply =
        line.size() > kMaxControlLine ? "error: command too long\n" : commands_(line);
    // The shutdown after the reply shows the peer its end at once, as the descriptor is closed
    // only when the connection is reaped.
    passthrough_wire::WriteAll(connection.fd, reply.data(), reply.size());
    ::shutdown(connection.fd, SHUT_RDWR);
}
