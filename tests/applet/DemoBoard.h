// The simulated demonstration board run as the demo runs it, beside the agent program that
// serves it: the board daemon in the agent's board directory, then the agent.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

// Starts `board` on the demonstration board, waits for its socket, then starts `agent` on it.
inline void StartDemoBoardAndAgent(AgentProcess& agent, ChildProcess& board) {
    ::chmod(agent.BoardDirectory().c_str(), 0700);
    ASSERT_TRUE(
        board.Start({TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--port", "0",
                     "--config", TARVO_DEMO_BOARD, "--state", agent.Directory() + "/scsi0.state"},
                    ChildProcess::Options::ErrorTo(agent.Directory() + "/board.log")));
    const std::string socket = agent.BoardDirectory() + "/scsi0.sock";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }));
    ASSERT_TRUE(agent.Start({})) << agent.Log();
}

#endif
