// Start-up of the applet: the host from the command line or the host dialog, the refusals, the
// help file, and one window per host across applets.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "applet/AppletInstances.h"
#include "applet/MainFrame.h"
#include "applet/QUORINApp.h"
#include "applet/gui/HelpService.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/model/FakeAgentProcess.h"

namespace {

// Start-up points the help at what it finds; the other tests expect the default.
class AppStartup : public testing::Test {
  protected:
    // LocateHelpFile changes process-wide help settings, so they are put back here. Without this,
    // the file or folder found by one test would leak into tests that run later in the same
    // process.
    void TearDown() override {
        gui::SetDefaultHelpFile(m_helpFile);
        gui::SetHelpFolder(QString());
    }

  private:
    // Filled in while the fixture is being constructed, before the test body runs, so it holds the
    // value from before any start-up code touched it.
    QString m_helpFile = gui::DefaultHelpFile();
};

// The two ways of leaving the host dialog stay distinct here: no value means it was left, an empty
// string means it was confirmed with nothing typed. Applications given the same folder see each
// other's window claims, which the second-start test relies on.
CQUORINApp::Services Offline(QString folder, std::optional<std::string> typedHost = {}) {
    CQUORINApp::Services services;
    services.instances = std::make_unique<CSocketAppletInstances>(std::move(folder));
    services.askHost = [typedHost] { return typedHost; };
    services.resolver = std::make_unique<FixedResolver>();
    return services;
}

}  // namespace

TEST_F(AppStartup, HostDialogLeftOrConfirmedEmpty) {
    QTemporaryDir folder;
    gui::RecordingMessageBoxService boxes;
    {
        CQUORINApp cancelled({"tarvo"}, Offline(folder.path()));
        EXPECT_FALSE(cancelled.InitInstance());
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
    CQUORINApp empty({"tarvo"}, Offline(folder.path(), std::string()));
    EXPECT_FALSE(empty.InitInstance());
    // One recorder serves both runs. The count of 1 belongs to the second run because the first
    // was checked to have shown nothing.
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("A Host IP name or address must be supplied to run the Applet."));
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
    EXPECT_EQ(empty.GetMainFrame(), nullptr);
}

TEST_F(AppStartup, CommandLineHostOpensTheWindowClassOfThatHost) {
    QTemporaryDir folder;
    gui::RecordingMessageBoxService boxes;
    // The "--" ends the options, so "-odd-host" is taken as a host. Further down the same text
    // without it is refused as an option, and the exit code is 2.
    CQUORINApp app({"tarvo", "--", "-odd-host"}, Offline(folder.path()));
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(app.IsAutomationRun());
    // The class name is built from the host text as typed, while the document holds the name
    // localhost.
    EXPECT_EQ(app.GetWindowClassName(),
              QStringLiteral("MOLBXQuorinAppletClassStandalone-odd-host"));
    ASSERT_NE(app.GetMainFrame(), nullptr);
    EXPECT_EQ(app.GetDocument()->GetHostName(), "localhost");

    CQUORINApp option({"tarvo", "-odd-host"}, Offline(folder.path()));
    EXPECT_FALSE(option.InitInstance());
    EXPECT_EQ(option.ExitInstance(), 2);
}

TEST_F(AppStartup, MissingHelpNamesTheProgramFolder) {
    QTemporaryDir folder;
    gui::RecordingMessageBoxService boxes;
    CQUORINApp::Services services = Offline(folder.path());
    // Nothing creates "bin" inside the temporary folder, so the search must fail there. The
    // message names the folder of the program path, without the program's own name.
    services.programPath = folder.filePath("bin/tarvo");
    CQUORINApp app({"tarvo"}, std::move(services));
    app.LocateHelpFile();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "Unable to locate the Help file, tarvo.HLP, within the search path " +
                  folder.filePath("bin"));
    EXPECT_TRUE(app.GetHelpFilePath().isEmpty());

    boxes.shown.clear();
    CQUORINApp built({"tarvo"}, Offline(folder.path()));
    built.LocateHelpFile();
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(built.GetHelpFilePath().endsWith("/help/tarvo.html"));
}

TEST_F(AppStartup, SecondStartForTheSameHostActivatesTheFirstWindow) {
    FakeAgentProcess agent({"--records"});
    QTemporaryDir folder;
    gui::RecordingMessageBoxService boxes;
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    CQUORINApp::Services services = Offline(folder.path());
    services.connection.connector = &connector;
    services.connection.port = agent.Port();
    ArmConnectionDialog();
    CQUORINApp first({"tarvo", "hostA"}, std::move(services));
    ASSERT_TRUE(first.InitInstance());
    CMainFrame* frame = first.GetMainFrame();
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Storage Window for localhost scsi0"));

    // Watching starts before the second application does, so the activation cannot be missed. It
    // arrives through the event loop, hence the wait.
    QSignalSpy activated(&first, &CQUORINApp::windowActivated);
    CQUORINApp second({"tarvo", "hostA"}, Offline(folder.path()));
    EXPECT_FALSE(second.InitInstance());
    EXPECT_FALSE(second.IsFirstInstance());
    EXPECT_EQ(second.GetMainFrame(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return activated.count() == 1; }));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST(AppletInstances, NamesAreValidBusElementsAndTellTextsApart) {
    const QStringList hosts = {"127.0.0.1", "Host-A",  "host-a",
                               "host a",    "münchen", QString(300, u'x')};
    QStringList names;
    // One leading character plus up to 254 more gives the limit of 255. The 300-character host
    // would exceed it if copied as it is, and "Host-A" and "host-a" must still give different
    // names.
    const QRegularExpression element(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,254}$"));
    for (const QString& host : hosts) {
        const QString name = AppletInstanceName("MOLBXQuorinAppletClassStandalone" + host);
        EXPECT_TRUE(element.match(name).hasMatch()) << name.toStdString();
        EXPECT_FALSE(names.contains(name));
        names.append(name);
    }
}

TEST(AppletInstances, SocketClaimIsPerUserFolderAndPerText) {
    QTemporaryDir folder;
    CSocketAppletInstances first(folder.path());
    CSocketAppletInstances second(folder.path());
    QSignalSpy activated(&first, &CAppletInstances::activateRequested);
    EXPECT_TRUE(first.Claim("window A"));
    // A refused claim does two things: it returns false and it makes the owner emit
    // activateRequested.
    EXPECT_FALSE(second.Claim("window A"));
    EXPECT_TRUE(WaitFor([&] { return activated.count() == 1; }));
    EXPECT_TRUE(second.Claim("window B"));
}

TEST(SessionBus, BusClaimActivatesTheOwner) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "no session bus (runs under dbus-run-session)";
    }
    // A bus name belongs to a connection, so the rival needs a connection of its own. Over the
    // shared one, the second claim would come from the existing owner and would not be refused.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ASSERT_TRUE(other.isConnected());
    CBusAppletInstances first;
    CBusAppletInstances second(QStringLiteral("other"));
    QSignalSpy activated(&first, &CAppletInstances::activateRequested);
    EXPECT_TRUE(first.Claim("MOLBXQuorinAppletClassStandalone127.0.0.1"));
    EXPECT_FALSE(second.Claim("MOLBXQuorinAppletClassStandalone127.0.0.1"));
    EXPECT_TRUE(WaitFor([&] { return activated.count() == 1; }));
    EXPECT_TRUE(second.Claim("MOLBXQuorinAppletClassStandalonelocalhost"));
}
