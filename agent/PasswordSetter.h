// Setting the agent's password: `tarvo-agent --set-password --password-file FILE` asks for the
// new password twice on the terminal with echo off (never from the command line, where every
// user could read it), refuses what the applet's password dialog refuses with the same reason,
// and replaces FILE as a whole with the password's stage-1 form, readable by its owner only.
#pragma once

#include <cstddef>
#include <string>

// Reads one line from the descriptor `in` after writing `prompt` to `out`, without its line
// end. When `in` is a terminal its echo is off while the line is typed (and on again after);
// otherwise the line is read as it comes, which lets a script or a test feed the password on
// standard input. At most `limit` characters are kept, the rest of the line is read and dropped.
// False at the end of the input or on a read error.
bool ReadSecretLine(int in, int out, const char* prompt, std::size_t limit, std::string& line);

// Replaces `path` with `contents`: written to a new file in the same directory with mode 0600,
// synced, then renamed over `path` and the directory synced, so that the file is the old one or
// the new one whole, never in between, and never readable by others. False with the reason in
// `error`, and `path` untouched.
bool ReplaceFileOwnerOnly(const std::string& path, const std::string& contents, std::string& error);

// The whole command: asks on `in`/`out`, checks the password as the applet does, writes the
// stage-1 form and a line end to `path`. 0 on success; otherwise 1 with the reason in `error`
// and nothing written.
int SetAgentPassword(const std::string& path, int in, int out, std::string& error);
