// tarvo-board: the simulated I2O RAID board as a daemon, serving one port of the pass-through
// on a Unix-domain socket in the runtime directory; or, with --control, one command to a board
// that runs.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/board/BoardControl.h"
#include "platform/board/BoardServer.h"
#include "platform/passthrough/PassThrough.h"

namespace {

// Goes to standard output for --help, and to standard error ahead of the message about an unknown
// argument. The options listed here and those compared in main are kept in step by hand.
const char* kUsage =
    "usage: tarvo-board [--dir DIR] [--port N] [--config FILE] [--state FILE] [--reset]\n"
    "                   [--fault FAULT]...\n"
    "       tarvo-board [--dir DIR] [--port N] --control COMMAND\n"
    "       tarvo-board --print-default\n"
    "\n"
    "Serves the simulated board on DIR/scsiN.sock (the pass-through port \\\\.\\scsiN:) and takes\n"
    "commands on DIR/scsiN.ctl. DIR defaults to $TARVO_BOARD_DIR, else\n"
    "$XDG_RUNTIME_DIR/tarvo-board, else /tmp/tarvo-board-<uid>; N to 0; the state file to\n"
    "DIR/scsiN.state. The board starts from its state file when there is one (unless --reset),\n"
    "else from --config, else from the built-in board (--print-default shows it).\n"
    "\n"
    "Faults (--fault, or --control 'inject FAULT'):\n"
    "  fail-call | no-driver | return-code=N | hba-status=N | failure=N | busy |\n"
    "  unit-attention | missing\n"
    "  followed by ,count=N|always ,tid=T ,device=C:T:L ,function=F ,opcode=OP\n"
    "Control commands: inject FAULT | clear | pull C:T:L | insert C:T:L | fail C:T:L |\n"
    "  replace C:T:L SERIAL | event CODE HEX | set controller|battery|log FIELD=VALUE... |\n"
    "  requests | state\n";

// Gives 2 so that main can return it directly. A control command that the board answers with
// anything but ok ends with 1, which lets a script tell the two apart.
int Fail(const std::string& message) {
    std::cerr << "tarvo-board: " << message << "\n";
    return 2;
}

bool ParsePort(const std::string& text, int& port) {
    // One to four digits and nothing else, so stoi cannot throw and the result lies between 0 and
    // 9999; "0012" gives 12.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return true;
}

}  // namespace

// Reads all arguments before acting on them, except that --help and --print-default act as soon as
// they are met. It then either sends one control command, or sets up the board, the signal mask
// and the server in that order and waits for a signal to stop.
int main(int argc, char** argv) {
    std::string directory = PassThroughRuntimeDirectory();
    int port = 0;
    std::string config;
    std::string state;
    std::string control;
    bool reset = false;
    bool haveControl = false;
    std::vector<std::string> faults;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves the loop's index past it. The
        // value is taken whatever it looks like: "--dir --reset" names a directory "--reset" and
        // resets nothing.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--print-default") {
            std::cout << FormatBoardModel(DefaultBoardModel());
            return 0;
        } else if (a == "--dir") {
            if (!value(directory)) {
                return Fail("--dir needs a directory");
            }
        } else if (a == "--port") {
            if (!value(text) || !ParsePort(text, port)) {
                return Fail("--port needs a number from 0 to 9999");
            }
        } else if (a == "--config") {
            if (!value(config)) {
                return Fail("--config needs a file");
            }
        } else if (a == "--state") {
            if (!value(state)) {
                return Fail("--state needs a file");
            }
        } else if (a == "--reset") {
            reset = true;
        } else if (a == "--fault") {
            if (!value(text)) {
                return Fail("--fault needs a fault");
            }
            faults.push_back(text);
        } else if (a == "--control") {
            if (!value(control)) {
                return Fail("--control needs a command");
            }
            // A flag of its own, since the command may be an empty text.
            haveControl = true;
        } else {
            std::cerr << kUsage;
            return Fail("unknown argument " + a);
        }
    }

    std::string error;
    // Comes before the daemon's setup, so main prepares no directory and opens no board for a
    // control command. Any --config, --state, --reset or --fault given with it has no effect.
    if (haveControl) {
        std::string reply;
        if (!SendBoardCommand(directory, port, control, reply, error)) {
            return Fail(error);
        }
        std::cout << reply;
        // rfind from position 0 can match only at the start, so this tests for the prefix "ok".
        return reply.rfind("ok", 0) == 0 ? 0 : 1;
    }

    // Every fault is parsed before the directory or the board is touched, so a mistyped one ends
    // the start with nothing made.
    std::vector<BoardFault> parsed;
    for (const std::string& f : faults) {
        BoardFault fault;
        if (!ParseBoardFault(f, fault, error)) {
            return Fail("--fault " + f + ": " + error);
        }
        parsed.push_back(fault);
    }
    // Has to come before the board is opened, because the default state file lies in this
    // directory. Start makes the same check again, which an existing directory passes.
    if (!PrepareRuntimeDirectory(directory, error)) {
        return Fail(error);
    }
    if (state.empty()) {
        // The port is part of the name, so boards on different ports can share a directory: port 3
        // uses scsi3.state.
        state = directory + "/scsi" + std::to_string(port) + ".state";
    }
    std::shared_ptr<CBoard> board = CBoard::Open(config, state, reset, error);
    if (!board) {
        return Fail(error);
    }
    // Injected before the server starts, so the first request served already meets them.
    for (const BoardFault& fault : parsed) {
        if (!board->InjectFault(fault, error)) {
            return Fail(error);
        }
    }

    // Signals are taken by sigwait below, never by a handler in some other thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Threads inherit the mask of the thread that makes them, so this has to come before Start and
    // StartTicking. A thread with these signals unblocked could take one, and the default action
    // would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client may close its socket before its reply is written. With SIGPIPE ignored that is a
    // failed write on one connection and not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The handler holds its own shared pointer, so the board lives at least as long as the server
    // that calls it.
    CBoardServer server(
        board, [board](const std::string& line) { return ExecuteBoardCommand(*board, line); },
        directory, port);
    if (!server.Start(error)) {
        return Fail(error);
    }
    // Operations, spares and the battery move on with time even when no host asks.
    board->StartTicking(std::chrono::milliseconds(250));
    std::cerr << "tarvo-board: serving " << PassThroughDevicePath(port) << " in " << directory
              << "\n";
    int received = 0;
    // Holds the main thread until one of the three signals comes; which one makes no difference to
    // the stop.
    sigwait(&signals, &received);
    board->Stop();  // ends the blocked event waits, so that their connections can end
    server.Stop();
    return 0;
}
