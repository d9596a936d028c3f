// The board's control commands, one text line each, as the control socket and `tarvo-board
// --control` carry them:
//
//   inject <fault>     add a fault (BoardFault.h); "missing" pulls the device at once
//   clear              drop every fault and the request log
//   pull <c:t:l>       pull the device at an address (saved)
//   insert <c:t:l>     insert it again (saved)
//   fail <c:t:l>       the disk at an address fails
//   replace <c:t:l> <serial>  a new disk takes the place of the one at an address
//   event <code> [<hex>]  append an entry of that code and data to the event log
//   set <record>       apply the fields of a controller, battery or log record (BoardModel.h),
//                      e.g. "set controller rate=1000000 cache-size=128",
//                      "set battery status=0x8102 installed=1500000000", "set controller
//                      battery=0x15"
//   requests           the requests seen, oldest first, one a line (FormatBoardRequest)
//   state              the board's model in its state-file form
//
// The reply is "ok" or "error: <why>" on its first line, then the command's lines.
#pragma once

#include <string>

class CBoard;

inline constexpr size_t kMaxControlLine = 4096;
inline constexpr size_t kMaxControlReply = 8u << 20;

std::string ExecuteBoardCommand(CBoard& board, const std::string& line);

// Sends one command to the board serving `port` in `directory` and gives its reply. False with a
// message when the board cannot be reached.
bool SendBoardCommand(const std::string& directory, int port, const std::string& line,
                      std::string& reply, std::string& error);
