/*
 * Holds both ends of the board's text control protocol. ExecuteBoardCommand splits a line into a
 * command word and its argument, calls the board and turns the result into reply text.
 * SendBoardCommand is the client: it connects to the board's local socket, writes one line and
 * reads until the other end closes. A refusal by the board travels as ordinary reply text, so the
 * client returns true for it and the caller has to look at the first line.
 */
#include "platform/board/BoardControl.h"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/board/Board.h"
#include "platform/board/RecordFields.h"
#include "platform/passthrough/PassThroughWire.h"

namespace {

std::string Error(const std::string& why) {
    return "error: " + why + "\n";
}

}  // namespace

std::string ExecuteBoardCommand(CBoard& board, const std::string& line) {
    std::string text = line;
    // Trims the end only; a leading space would leave the command word empty and end in "unknown
    // command".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() > kMaxControlLine) {
        return Error("command too long");
    }
    size_t space = text.find(' ');
    std::string command = text.substr(0, space);
    // The test for npos is needed because npos + 1 wraps to 0, which would make the whole line its
    // own argument.
    std::string argument = space == std::string::npos ? "" : text.substr(space + 1);
    std::string why;
    if (command == "inject") {
        BoardFault fault;
        if (!ParseBoardFault(argument, fault, why) || !board.InjectFault(fault, why)) {
            return Error(why);
        }
        return "ok\n";
    }
    // An argument after a command that takes none falls through to the unknown-command reply, so
    // nothing is cleared by mistake.
    if (command == "clear" && argument.empty()) {
        board.ClearFaults();
        board.ClearRequests();
        return "ok\n";
    }
    if (command == "pull" || command == "insert" || command == "fail") {
        uint8_t channel = 0;
        uint8_t target = 0;
        uint8_t lun = 0;
        if (!ParseDeviceAddress(argument, channel, target, lun)) {
            return Error(command + " needs channel:target:lun");
        }
        // Pull and insert share one call; the comparison with "insert" gives the wanted presence.
        bool done = command == "fail"
                        ? board.FailDisk(channel, target, lun, why)
                        : board.SetDevicePresent(channel, target, lun, command == "insert", why);
        return done ? "ok\n" : Error(why);
    }
    if (command == "replace") {
        uint8_t channel = 0;
        uint8_t target = 0;
        uint8_t lun = 0;
        size_t gap = argument.find(' ');
        if (gap == std::string::npos ||
            !ParseDeviceAddress(argument.substr(0, gap), channel, target, lun)) {
            return Error("replace needs channel:target:lun and a serial number");
        }
        // Everything after the first gap is the serial number, so "replace 0:1:0 AB 12" passes on
        // "AB 12".
        if (!board.ReplaceDisk(channel, target, lun, argument.substr(gap + 1), why)) {
            return Error(why);
        }
        return "ok\n";
    }
    if (command == "event") {
        size_t gap = argument.find(' ');
        uint64_t code = 0;
        std::vector<uint8_t> data;
        // Data is optional: without a gap the hex text is empty, and substr(0, npos) below still
        // yields the whole argument as the code.
        std::string hex = gap == std::string::npos ? "" : argument.substr(gap + 1);
        if (!ParseRecordNumber(argument.substr(0, gap), 0xFFFF, code) ||
            !ParseHexBytes(hex, data)) {
            return Error("event needs a code and its data in hex digits");
        }
        if (!board.AppendEvent(static_cast<uint16_t>(code), data, why)) {
            return Error(why);
        }
        return "ok\n";
    }
    if (command == "set") {
        return board.ApplySetting(argument, why) ? "ok\n" : Error(why);
    }
    if (command == "requests" && argument.empty()) {
        std::string reply = "ok\n";
        for (const BoardRequest& r : board.Requests()) {
            reply += FormatBoardRequest(r) + "\n";
        }
        return reply;
    }
    if (command == "state" && argument.empty()) {
        return "ok\n" + FormatBoardModel(board.Model());
    }
    return Error("unknown command: " + text);
}

bool SendBoardCommand(const std::string& directory, int port, const std::string& line,
                      std::string& reply, std::string& error) {
    // The line end is added further down, so a newline inside the text would turn one command into
    // two.
    if (line.size() > kMaxControlLine || line.find('\n') != std::string::npos) {
        error =
            "a command is one line of at most " + std::to_string(kMaxControlLine) + " characters";
        return false;
    }
    std::string path = passthrough_wire::ControlSocketPath(directory, port);
    int fd = passthrough_wire::ConnectLocal(path);
    if (fd < 0) {
        error = "no board answers on " + path;
        return false;
    }
    std::string request = line + "\n";
    // The sending side is shut down after the write, which marks the end of the request while the
    // reply can still be received.
    bool ok = passthrough_wire::WriteAll(fd, request.data(), request.size());
    ::shutdown(fd, SHUT_WR);
    std::string text;
    char chunk[4096];
    while (ok) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        // The reply has no length field; the peer closing its end is what completes it.
        if (n == 0) {
            break;
        }
        // Checked before appending, so the collected text stays within kMaxControlReply.
        if (text.size() + static_cast<size_t>(n) > kMaxControlReply) {
            ok = false;
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // Failures in the loop leave by break, so the socket is closed before this test; `reply` is
    // untouched unless the whole text arrived.
    if (!ok) {
        error = "the board's reply on " + path + " was cut off";
        return false;
    }
    reply = std::move(text);
    return true;
}
