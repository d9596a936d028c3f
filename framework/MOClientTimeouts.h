// How long a client connection waits on its peer, and how a program ends a wait early.
//
// Every wait of the client library is bounded: the connect, each exchange of the sign-on
// (hello, session, access level, controller list, updater registration) and the reply to a
// command. A reply has one deadline for the whole of it, so that a peer that trickles bytes
// cannot stretch it. The defaults leave room for the agent's own 120-second command time-out to
// answer first. A zero duration waits without end.
//
// The settings are handed to each connection (CMOClientSocket::SetTimeouts) by whoever makes it;
// tests hand in short ones and a clock of their own.
#pragma once

#include <chrono>
#include <functional>

class CMOClock;

struct CMOClientTimeouts {
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds signOn{30'000};
    std::chrono::milliseconds reply{130'000};
    // Where the waits read the time; none: the system's monotonic clock. Must outlive the
    // connections it is handed to.
    CMOClock* clock = nullptr;
    // Asked several times a second while a connection waits; true ends the wait at once with a
    // communication error, so that a stop signal is not held up by a silent peer. None: never.
    std::function<bool()> stopRequested;
};

// Which bound an exchange runs under.
enum class MOClientWait { kSignOn, kReply };
