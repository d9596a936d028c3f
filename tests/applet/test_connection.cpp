// The connection road against the fake agent of the model tests: the requests of a connect in
// their order, the storage window's title, the failure boxes with the window closing, and the
// password prompt of a privileged command.
//
// The connection dialog connects only on its first showing in a process, which each test that
// runs it arms again.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "applet/ClientIdentity.h"
#include "applet/CommandIds.h"
#include "applet/ConnectionProgressDlg.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "framework/MOClientTimeouts.h"
#include "framework/MOErrorInfo.h"
#include "framework/MOServerSocket.h"
#include "framework/MOSocket.h"
#include "model/Controller.h"
#include "model/MOSocketAgentProxy.h"
#include "model/MOSocketUpdaterServer.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/FakeAgentProtocol.h"

namespace {

class Connection : public testing::Test {
  protected:
    // Starts the fake agent with these options.
    FakeAgentProcess& Agent(std::vector<std::string> options) {
        agent = std::make_unique<FakeAgentProcess>(std::move(options));
        return *agent;
    }

    // A document for "hostA" (resolved to localhost) and its frame, connecting to `agent`.
    void Open(FakeAgentProcess& peer, const std::string& controller = {}) {
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "hostA", controller, "hostA", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = peer.Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
    }

    // The connect hint, as the connection dialog gives it.
    void ConnectThroughView() { frame->GetView()->OnUpdate(CQUORINDoc::kHintConnect); }

    // The frame signs off before the agent goes, which waits for its clients.
    void TearDown() override {
        delete frame.data();
        agent.reset();
    }

    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    std::unique_ptr<FakeAgentProcess> agent;
};

}  // namespace

TEST_F(Connection, DialogConnectsInOrderAndTitlesTheStorageWindow) {
    FakeAgentProcess& fake = Agent({"--records"});
    Open(fake);
    ArmConnectionDialog();
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo(document->GetHostName(), document->GetControllerName(), document.get());
    EXPECT_EQ(dialog.CaptionText(), QStringLiteral("localhost"));
    dialog.DoModal();

    ASSERT_NE(frame->GetConnection(), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Storage Window for localhost scsi0"));
    EXPECT_EQ(frame->GetView()->GetControllerName(), "scsi0");
    EXPECT_EQ(frame->GetConnection()->GetView(), frame->GetView());
    EXPECT_FALSE(dialog.IsAnimating());

    // Sign-on, access level, the update receiver called back, then only the shown controller.
    const std::vector<std::string> log = fake.Log();
    const std::vector<std::string> expected = {
        "AgentOpenSession 21 12 " + GetClientIdentity(),
        "AgentGetAccessLevel",
        "AgentRegisterUpdater " +
            frame->GetConnection()->GetAgent()->GetUpdater()->GetReferenceString(),
        "probe ok",
        "AgentGetControllers 1 scsi0",
    };
    EXPECT_EQ(log, expected);
}

namespace {

// The pixels of `area` in `picture` that differ from the dialog's background: the painted text.
int InkIn(const QImage& picture, const QRect& area, const QColor& background) {
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ink += picture.pixelColor(x, y) != background ? 1 : 0;
        }
    }
    return ink;
}

}  // namespace

// The agent holds the sign-on unanswered: meanwhile the dialog's texts are there to be painted
// and its lights step, since the GUI thread turns; once the agent answers, the window connects.
TEST_F(Connection, DialogPaintsAndStepsItsLightsWhileTheAgentHoldsTheSignOn) {
    FakeAgentProcess& fake = Agent({"--records", "--hold"});
    Open(fake);
    ArmConnectionDialog();
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo(document->GetHostName(), "scsi0", document.get());
    QImage first;
    QImage second;
    QString captionWhileHeld;
    QElapsedTimer sinceFirst;
    WhileAgentHolds probe(fake, [&] {
        if (first.isNull()) {
            first = dialog.grab().toImage();
            captionWhileHeld =
                dialog.ControlAs<QLabel>(CConnectionProgressDlg::IDC_CAPTION_TEXT)->text();
            sinceFirst.start();
            return false;
        }
        // Two steps of the lights at least.
        if (sinceFirst.elapsed() < 2 * CConnectionProgressDlg::kStepMilliseconds + 100) {
            return false;
        }
        second = dialog.grab().toImage();
        return true;
    });
    dialog.DoModal();

    ASSERT_TRUE(probe.Done()) << "the GUI thread did not turn while the agent held the sign-on";
    EXPECT_EQ(captionWhileHeld, QStringLiteral("scsi0 on localhost"));
    const QColor background = dialog.palette().color(QPalette::Window);
    for (const int id :
         {CConnectionProgressDlg::IDC_CONNECTING_TO, CConnectionProgressDlg::IDC_CAPTION_TEXT}) {
        EXPECT_GT(InkIn(first, dialog.Control(id)->geometry(), background), 20) << id;
    }
    const QRect lights =
        dialog.Control(CConnectionLights::kLights.front())
            ->geometry()
            .united(dialog.Control(CConnectionLights::IDC_SPIN_PICTURE)->geometry());
    EXPECT_GT(InkIn(first, lights, background), 100);
    EXPECT_NE(first.copy(lights), second.copy(lights));

    ASSERT_NE(frame->GetConnection(), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Storage Window for localhost scsi0"));
}

// A peer that takes the connection and never answers: the dialog keeps stepping its lights for
// as long as the sign-on waits, and the wait's end is the failure box naming the host.
TEST_F(Connection, AnAgentThatNeverAnswersEndsInTheFailureBoxWhileTheLightsStep) {
    CMOStatus status;
    CMOServerSocket listener(0, status, "127.0.0.1");
    ASSERT_TRUE(status.IsOk());
    std::unique_ptr<CMOServerSocket> silent;
    std::thread accepting([&] {
        CMOStatus accepted;
        silent = listener.Accept(accepted);
    });
    CMOClientTimeouts timeouts;
    timeouts.signOn = std::chrono::seconds(2);
    connector.SetClientTimeouts(timeouts);
    document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
    document->SetupCommunications(0, "hostA", {}, "hostA", {}, {}, 0, 0, 0, 0);
    ConnectionSettings settings;
    settings.connector = &connector;
    settings.port = listener.GetPort();
    frame = new CMainFrame(document.get(), settings);
    frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(), {}, {});

    ArmConnectionDialog();
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo(document->GetHostName(), {}, document.get());
    int stepsSeen = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { stepsSeen += dialog.IsAnimating(); });
    counter.start(CConnectionProgressDlg::kStepMilliseconds);
    dialog.DoModal();
    accepting.join();

    // Two seconds of waiting turn the loop at every step.
    EXPECT_GE(stepsSeen, 2);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(
        QStringLiteral("The Tarvo client failed to connect to system localhost.")))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("No answer from host")))
        << boxes.shown[0].text.toStdString();
    EXPECT_EQ(frame->GetConnection(), nullptr);
}

// A command waiting on the agent keeps the window turning with the busy cursor; closing the
// window then hides it at once and deletes it only once the wait has ended.
TEST_F(Connection, ClosingTheWindowWhileACommandWaitsOnTheAgentIsSafe) {
    FakeAgentProcess& fake = Agent({"--records"});
    Open(fake);
    ConnectThroughView();
    ASSERT_NE(frame->GetConnection(), nullptr);
    ASSERT_TRUE(fake.Command("hold"));
    bool busyCursor = false;
    WhileAgentHolds probe(fake, [&] {
        busyCursor = QGuiApplication::overrideCursor() != nullptr;
        frame->close();
        return true;
    });
    frame->Commands().Execute(ID_VIEW_REFRESH);

    EXPECT_TRUE(probe.Done());
    EXPECT_TRUE(busyCursor);
    ASSERT_NE(frame, nullptr) << "the window went while its command still waited";
    EXPECT_TRUE(frame->IsClosing());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(WaitFor([&] { return frame == nullptr; }));
    EXPECT_EQ(fake.LogLines("cmd 216").size(), 1u);
}

// A change notice that arrives while a command waits on the agent refreshes the panes only once
// the command's wait has ended, never under it.
TEST_F(Connection, AChangeNoticeDuringACommandsWaitRefreshesAfterIt) {
    FakeAgentProcess& fake = Agent({"--records"});
    Open(fake);
    ConnectThroughView();
    ASSERT_NE(frame->GetConnection(), nullptr);
    const int before = frame->GetView()->RefreshCount();
    ASSERT_TRUE(fake.Command("hold"));
    int refreshesWhileHeld = -1;
    QElapsedTimer sinceNotice;
    WhileAgentHolds probe(fake, [&] {
        if (!sinceNotice.isValid()) {
            EXPECT_TRUE(fake.Command("update scsi0"));
            sinceNotice.start();
        }
        // Time for the notice to reach the window; a late one only makes this check weaker.
        if (sinceNotice.elapsed() < 1500) {
            return false;
        }
        refreshesWhileHeld = frame->GetView()->RefreshCount() - before;
        return true;
    });
    frame->Commands().Execute(ID_VIEW_REFRESH);

    EXPECT_TRUE(probe.Done());
    EXPECT_EQ(refreshesWhileHeld, 0);
    EXPECT_TRUE(WaitFor([&] { return frame->GetView()->RefreshCount() > before; }));
}

TEST_F(Connection, FailuresShowTheirBoxAndCloseTheWindow) {
    struct Case {
        std::vector<std::string> options;
        std::string controller;
        QString text;
    };
    const Case cases[] = {
        {{"--revision", "22.0"},
         {},
         "System localhost : The Agent and the Applet have different revisions and are not "
         "compatible.\nPlease upgrade the Applet to Revision not supported or higher.\n"},
        {{"--revision", "20.0"},
         {},
         "System localhost : The Agent and the Applet have different revisions and are not "
         "compatible.\nPlease upgrade the Agent to V2_2-016 or higher.\n"},
        {{"--controllers", "0"}, {}, "Connection Failed"},
        {{"--records"}, "nope", "Connection Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        FakeAgentProcess& fake = Agent(c.options);
        boxes.shown.clear();
        Open(fake, c.controller);
        ConnectThroughView();
        EXPECT_EQ(frame->GetConnection(), nullptr);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
        EXPECT_EQ(boxes.shown[0].caption, QStringLiteral("Tarvo"));
        EXPECT_TRUE(WaitFor([&] { return frame.isNull(); }));
    }
}

TEST_F(Connection, AnAgentErrorWhileSelectingIsReportedAsAFailedConnection) {
    FakeAgentProcess& fake = Agent({"--refuse-controllers"});
    Open(fake);
    ConnectThroughView();
    EXPECT_EQ(frame->GetConnection(), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("The test agent refuses controllers"));
    EXPECT_TRUE(WaitFor([&] { return frame.isNull(); }));
}

TEST_F(Connection, NoAgentOnThePortNamesTheHostAndTheSocketError) {
    uint16_t port = 0;
    {
        FakeAgentProcess gone;
        port = gone.Port();
    }
    FakeAgentProcess& fake = Agent({});
    Open(fake);
    ConnectionSettings settings;
    settings.connector = &connector;
    settings.port = port;
    CDisplayManager connection(settings);
    connection.Initialize();
    EXPECT_FALSE(connection.Connect("localhost", {}));
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString prefix =
        QStringLiteral("The Tarvo client failed to connect to system localhost.");
    EXPECT_TRUE(boxes.shown[0].text.startsWith(prefix)) << boxes.shown[0].text.toStdString();
    EXPECT_GT(boxes.shown[0].text.size(), prefix.size());
}

TEST_F(Connection, EmptyControllerNameShowsTheFirstAnnounced) {
    FakeAgentProcess& fake = Agent({"--records", "--controllers", "2"});
    Open(fake);
    ConnectThroughView();
    ASSERT_NE(frame->GetConnection(), nullptr);
    EXPECT_EQ(frame->GetConnection()->GetControllerNames(),
              (std::vector<std::string>{"scsi0", "scsi1"}));
    EXPECT_EQ(frame->GetView()->GetControllerName(), "scsi0");
    EXPECT_EQ(fake.LogLines("AgentGetControllers"),
              (std::vector<std::string>{"AgentGetControllers 1 scsi0"}));
}

TEST_F(Connection, CancelledPasswordPromptFailsTheCommandWithoutABox) {
    FakeAgentProcess& fake = Agent({"--records", "--password"});
    Open(fake);
    ConnectThroughView();
    ASSERT_NE(frame->GetConnection(), nullptr);
    CMOController* controller = frame->GetConnection()->GetCurrentController();

    prompt.Answer(std::nullopt);
    CMOStatus status;
    controller->LockConfiguration(status);
    ASSERT_TRUE(status.IsError());
    EXPECT_EQ(status.GetCategory(), MOCategory::kAuthorization);
    EXPECT_EQ(status.GetError()->GetCode(), 12u);
    EXPECT_EQ(prompt.asked, (std::vector<std::string>{"localhost"}));
    EXPECT_TRUE(fake.LogLines("cmd 212").empty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(Connection, RefusedPasswordAsksAgainUntilAccepted) {
    FakeAgentProcess& fake = Agent({"--records", "--password"});
    Open(fake);
    ConnectThroughView();
    ASSERT_NE(frame->GetConnection(), nullptr);

    prompt.Answer("wrong");
    prompt.Answer(FakeAgentProtocol::kPassword);
    CMOStatus status;
    frame->GetConnection()->GetCurrentController()->LockConfiguration(status);
    EXPECT_TRUE(status.IsOk()) << (status.IsError() ? status.GetError()->GetMessage() : "");
    EXPECT_EQ(prompt.asked.size(), 2u);
    EXPECT_EQ(prompt.refusals, 1);
    EXPECT_EQ(fake.LogLines("AgentValidatePassword").size(), 2u);
    EXPECT_EQ(fake.LogLines("cmd 212").size(), 1u);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(Connection, SwitchingReleasesThePreviousControllerProxy) {
    FakeAgentProcess& fake = Agent({"--records", "--controllers", "2"});
    Open(fake);
    ConnectThroughView();
    CDisplayManager* connection = frame->GetConnection();
    ASSERT_NE(connection, nullptr);
    CMOController* first = connection->GetCurrentController();
    // scsi1 has no record of its own in the fake agent, so it cannot be found by its name.
    EXPECT_FALSE(connection->SwitchController("scsi1"));
    EXPECT_FALSE(connection->SwitchController("nope"));
    EXPECT_EQ(connection->GetCurrentController(), first);
    EXPECT_TRUE(connection->SwitchController("scsi0"));
    EXPECT_EQ(connection->GetPreviousController(), first);
    // The same controller again: nothing is released.
    connection->ReleasePreviousController();
    EXPECT_EQ(connection->GetAgent()->GetControllerCount(), 2u);
}

TEST(ConnectFailureText, CategoriesAndPeerTextsStayAsSent) {
    struct Case {
        uint32_t category;
        uint32_t code;
        std::string message;
        QString text;
    };
    const Case cases[] = {
        {MOCategory::kAgentShutdown, 1, "Agent is shutting down",
         "The Applet failed to connect to the agent.\nAgent is shutting down"},
        {MOCategory::kRevision, 3, "x",
         "System h%1 : The Agent and the Applet have different revisions and are not "
         "compatible.\n"},
        {MOCategory::kCommunication, 10061, "Connection refused %1 %s",
         "The Tarvo client failed to connect to system h%1.Connection refused %1 %s"},
        {MOCategory::kManagedObject, 0, "odd",
         "The Tarvo client failed to connect to system h%1.odd"},
    };
    for (const Case& c : cases) {
        CMOStatus status;
        status.SetError(std::make_unique<CMOErrorInfo>(c.category, c.code, c.message));
        EXPECT_EQ(ConnectFailureText("h%1", status), c.text);
    }
    EXPECT_EQ(ConnectFailureText("h", CMOStatus()), QStringLiteral("Connection Failed"));
}

TEST(ClientIdentity, PartsAreCutAndMissingOnesUnknown) {
    EXPECT_EQ(MakeClientIdentity("alice", "hostX"), "alice@hostX");
    EXPECT_EQ(MakeClientIdentity(nullptr, ""), "Unknown@Unknown");
    const std::string longName(250, 'a');
    EXPECT_EQ(MakeClientIdentity(longName.c_str(), "h"), std::string(200, 'a') + "@h");
    EXPECT_EQ(GetClientIdentity(), GetClientIdentity());
    EXPECT_NE(GetClientIdentity().find('@'), std::string::npos);
}

TEST(ListenAddress, AgentsAreCalledBackOnTheAddressFacingThemNeverOnEveryAddress) {
    EXPECT_EQ(ListenAddressFor("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ListenAddressFor("127.4.5.6"), "127.0.0.1");
    // An agent on this host's own address reaches it from that address.
    const std::string own = CMOSocket::LocalIPv4Address();
    EXPECT_EQ(ListenAddressFor(own), own);
    EXPECT_EQ(ListenAddressFor("no-such-host.invalid"), "");
}
