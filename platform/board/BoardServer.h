// Serves one board on its port's socket and its control socket in a runtime directory, the way a
// device node serves its driver: each connection to the port socket is one open handle and gets
// its own thread, so a call blocked on one handle leaves the others free. Only peers of this
// user (or root) are served; the directory must belong to this user and be closed to others.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/passthrough/PassThroughTarget.h"

class CBoardServer {
  public:
    // Answers one control command line with its reply text.
    using CommandHandler = std::function<std::string(const std::string& line)>;

    // Serves `target` on the port socket and `commands` on the control socket.
    CBoardServer(std::shared_ptr<CPassThroughTarget> target, CommandHandler commands,
                 std::string directory, int port);
    ~CBoardServer();

    CBoardServer(const CBoardServer&) = delete;
    CBoardServer& operator=(const CBoardServer&) = delete;

    // Makes the directory when it is missing (mode 0700), binds both sockets and starts serving.
    // False with a message when the directory is not safe, another board serves the port, or a
    // socket cannot be made.
    bool Start(std::string& error);

    // Stops accepting, ends every connection and waits for their threads; removes the sockets.
    void Stop();

  private:
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    bool Listen(const std::string& path, int& fd, std::string& error);
    void AcceptLoop(int listenFd, bool control);
    void ServePort(Connection& connection);
    void ServeControl(Connection& connection);
    void ReapFinished();

    std::shared_ptr<CPassThroughTarget> target_;
    CommandHandler commands_;
    std::string directory_;
    int port_;
    std::string portPath_;
    std::string controlPath_;
    int portFd_ = -1;
    int controlFd_ = -1;
    std::thread portAcceptor_;
    std::thread controlAcceptor_;
    std::mutex mutex_;
    std::list<Connection> connections_;
    bool stopping_ = false;
};

// Makes `directory` (mode 0700) when missing and checks that it is a directory of this user that
// no one else can write or read. False with a message otherwise.
bool PrepareRuntimeDirectory(const std::string& directory, std::string& error);
