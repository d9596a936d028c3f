// The simulated demonstration board run as the demo runs it, beside the agent program that
// serves it: the board daemon in the agent's board directory, then the agent.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "applet/MainFrame.h"
#include "applet/PhysicalViewCtrl.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/agent/AgentProcess.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/support/ChildProcess.h"

#if defined(TARVO_AGENT_PROGRAM) && defined(TARVO_BOARD_PROGRAM)

// Starts `board` on the board file `config`, waits for its socket, then starts `agent` on it.
inline void StartBoardAndAgent(AgentProcess& agent, ChildProcess& board,
                               const std::string& config) {
    ::chmod(agent.BoardDirectory().c_str(), 0700);
    ASSERT_TRUE(board.Start({TARVO_BOARD_PROGRAM, "--dir", agent.BoardDirectory(), "--port", "0",
                             "--config", config, "--state", agent.Directory() + "/scsi0.state"},
                            ChildProcess::Options::ErrorTo(agent.Directory() + "/board.log")));
    const std::string socket = agent.BoardDirectory() + "/scsi0.sock";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket); }));
    ASSERT_TRUE(agent.Start({})) << agent.Log();
}

// The applet's main frame on 127.0.0.1, connected to the agent at `port`, with the device view
// in its place when asked (as the applet installs it); the frame goes with this object unless
// deleted before.
struct ConnectedFrame {
    explicit ConnectedFrame(std::uint16_t port, bool withDeviceView = false) {
        document.SetupCommunications(0, "127.0.0.1", {}, "127.0.0.1", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = port;
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(&document, settings);
        frame->SetHostInfo(document.GetHostName(), document.GetHostAddress(),
                           document.GetControllerName(), document.GetSystemLabel());
        if (withDeviceView) {
            devices = InstallDeviceView(frame->GetView());
        }
        frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect);
    }
    ~ConnectedFrame() { delete frame.data(); }
    ConnectedFrame(const ConnectedFrame&) = delete;
    ConnectedFrame& operator=(const ConnectedFrame&) = delete;

    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    CQUORINDoc document{std::make_unique<FixedResolver>()};
    QPointer<CMainFrame> frame;
    CPhysicalViewCtrl* devices = nullptr;
};

// Starts `board` on the demonstration board, waits for its socket, then starts `agent` on it.
inline void StartDemoBoardAndAgent(AgentProcess& agent, ChildProcess& board) {
    StartBoardAndAgent(agent, board, TARVO_DEMO_BOARD);
}

#endif
