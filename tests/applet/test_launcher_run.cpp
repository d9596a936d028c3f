// A launcher run: the launcher's SetupCommunications on a document whose hidden frame is the
// main window connects from the event loop and then shows the window; a second window for the
// same host and controller closes itself. The automation interface answers over the bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>

#include "applet/DocAutomation.h"
#include "applet/MainFrame.h"
#include "applet/MainWindow.h"
#include "applet/QUORINDoc.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/model/FakeAgentProcess.h"

namespace {

// Holds what a launched window needs. The connector refers to the manager and so is declared after
// it. The frame is held by a QPointer, because a window that closes may delete itself and the
// pointer then turns null.
class LauncherRun : public testing::Test {
  protected:
    void Open(bool firstWindow, uint16_t port) {
        ArmConnectionDialog();
        // The callback stands in for the check for an earlier window: it notes the title it is
        // asked about and answers with the value the test chose.
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>(),
                                                [this, firstWindow](const QString& title) {
                                                    titles.append(title);
                                                    return firstWindow;
                                                });
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = port;
        frame = new CMainFrame(document.get(), settings);
        // The frame needs the document, so it is made second, and it must be the main window
        // before SetupCommunications is called.
        SetMainWindow(frame);
    }
    void TearDown() override {
        // The frame was built on a plain pointer to the document, so it goes first, while the
        // document member still exists. If the test or the frame itself already deleted it, the
        // pointer is null and delete does nothing.
        delete frame.data();
        SetMainWindow(nullptr);
    }

    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    QStringList titles;
};

}  // namespace

TEST_F(LauncherRun, ConnectsAfterAnsweringAndThenShowsTheWindow) {
    FakeAgentProcess agent({"--records"});
    Open(true, agent.Port());
    EXPECT_TRUE(document->SetupCommunications(7, "hostA", "scsi0", "Storage for a, b, c", "x", "y",
                                              1, 2, 3, 4));
    EXPECT_TRUE(document->IsLauncherRun());
    // The title is built from the name the resolver returned, localhost, and not from the hostA
    // that was passed in. The system label, in contrast, comes from the launcher's title text.
    EXPECT_EQ(titles, QStringList{"Storage Window for localhost scsi0"});
    EXPECT_EQ(frame->GetSystemLabel(), " b");
    EXPECT_EQ(document->GetTitle(), QStringLiteral("Storage for a, b, c"));
    // The answer comes before the connection, which runs from the event loop.
    EXPECT_EQ(frame->GetConnection(), nullptr);
    EXPECT_FALSE(frame->isVisible());
    // Only here does the event loop run, so the connection is made and the window shown while
    // waiting.
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Storage Window for localhost scsi0"));
    EXPECT_TRUE(boxes.shown.isEmpty());
    // The agent is local to this test and ends before TearDown runs. Deleting the frame here takes
    // the window down while the agent is still there.
    delete frame.data();
}

TEST_F(LauncherRun, SameHostAndControllerAgainClosesTheNewWindow) {
    Open(false, 1);
    // The answer is true although the window is about to close: the launcher's request was handled
    // by the earlier window's existence. No agent is started, and the empty list of boxes shows
    // that no failed connection was reported.
    EXPECT_TRUE(
        document->SetupCommunications(0, "hostA", "scsi0", "Storage for a", {}, {}, 0, 0, 0, 0));
    EXPECT_TRUE(document->GetTitle().isEmpty());
    // The close also happens from the event loop, and the QPointer turning null shows that the
    // frame was really deleted and not just hidden.
    EXPECT_TRUE(WaitFor([&] { return frame.isNull(); }));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(SessionBus, AutomationAnswersOverTheBus) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "no session bus (runs under dbus-run-session)";
    }
    gui::RecordingMessageBoxService boxes;
    auto resolver = std::make_unique<FixedResolver>();
    // Makes the name lookup fail, so the second call below has a false answer and a message box to
    // check.
    resolver->nameError = 11001;
    CQUORINDoc document(std::move(resolver));
    auto* automation = new CQUORINDocAutomation(&document);
    ASSERT_TRUE(automation->Register());

    // A second connection to the bus plays the launcher, so the calls travel over the bus as they
    // would from another process.
    QDBusConnection launcher =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher"));
    const auto call = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            CQUORINDocAutomation::ServiceName(QCoreApplication::applicationPid()),
            CQUORINDocAutomation::kPath, "com.orvane.Tarvo.Document", method);
        message.setArguments(arguments);
        // Caller and document live in the same thread. A blocking call would keep the event loop
        // from delivering the request, so the call is asynchronous and WaitFor runs the loop until
        // the reply is there.
        QDBusPendingReply<bool> reply = launcher.asyncCall(message);
        EXPECT_TRUE(WaitFor([&] { return reply.isFinished(); }));
        EXPECT_TRUE(reply.isValid()) << reply.error().message().toStdString();
        return reply.value();
    };
    EXPECT_TRUE(call("SetViewStatus", {QString("anything")}));
    // A failed setup is an ordinary reply with the value false and not a bus error, which is why
    // the helper can demand a valid reply for both calls.
    EXPECT_FALSE(call("SetupCommunications", {0, QString("nowhere"), QString(), QString(),
                                              QString(), QString(), 0, 0, 0, 0}));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(
        boxes.shown[0].text,
        QStringLiteral("Unable to connect, call to gethostbyname failed: Host system not found."));
}
