/*
 * Runs the Add Virtual Disk command of a whole main frame against a fake agent and judges it from
 * outside, by the object commands the agent logged and the message boxes that were recorded. The
 * fixture connects the frame and asks for the configuration lock. A test then installs wizard
 * steps with Drive, or leaves the frame's own runner in place, executes the command and reads what
 * is new in the log through NewCommands. Execute returns after the wizard has ended, so the
 * results are checked straight after it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "applet/ClientIdentity.h"
#include "applet/CommandIds.h"
#include "applet/ControllerWnd.h"
#include "applet/MainFrame.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdSheet.h"
#include "framework/MOSocketObjectManager.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/ModalAnswer.h"
#include "tests/model/FakeAgentProcess.h"

namespace {

// The main view on the fake agent with RAID 5 records, its Add Virtual Disk command running
// the frame's wizard or one the test drives (Drive) in place of the user.
class AvdWizardOnAgent : public testing::Test {
  protected:
    // The order matters: the agent must be up before its port goes into the settings, the document
    // needs its host names before the frame is given them, and the connect hint must have run
    // before there is a connection to lock through. A failed ASSERT leaves SetUp early, and the
    // test body is then skipped.
    void SetUp() override {
        agent =
            std::make_unique<FakeAgentProcess>(std::vector<std::string>{"--records", "--raid5"});
        document = std::make_unique<CQUORINDoc>(std::make_unique<FixedResolver>());
        document->SetupCommunications(0, "hostA", {}, "hostA", {}, {}, 0, 0, 0, 0);
        ConnectionSettings settings;
        settings.connector = &connector;
        settings.port = agent->Port();
        settings.passwordPrompt = &prompt;
        frame = new CMainFrame(document.get(), settings);
        frame->SetHostInfo(document->GetHostName(), document->GetHostAddress(),
                           document->GetControllerName(), document->GetSystemLabel());
        View()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame->GetConnection(), nullptr);
        ASSERT_TRUE(agent->Command("lock-requester hostA " + GetClientIdentity()));
        ASSERT_TRUE(agent->Command("lock-holder"));
        frame->Commands().Execute(ID_SECURITY_MAKE_CHANGES);
        // Called for its side effect: it moves `seen` past what connecting and locking logged, so
        // a test's first call returns the test's own commands alone.
        NewCommands();
    }
    void TearDown() override {
        // The frame goes first, while the agent it talks to and the document it was given still
        // exist. If SetUp stopped before creating it, the QPointer is null and the delete does
        // nothing.
        delete frame.data();
        agent.reset();
    }

    CQUORINView* View() const { return frame->GetView(); }
    // In place of the frame's runner: the wizard, modeless, driven by `steps`.
    void Drive(std::function<void(CAvdSheet&)> steps) {
        // Kept in a member because the runner calls it later, from inside Execute, when the
        // parameter is gone.
        drive = std::move(steps);
        View()->SetWizardRunner([this](CQUORINView* view) {
            CControllerWnd* pane = view->ControllerPane();
            // The sheet lives on the stack and dies with this call, so whether it ended is copied
            // to the fixture after the steps. The callback asks the pane about the lock anew at
            // each call rather than passing a value taken at the start.
            CAvdSheet sheet(QString(), view, pane->GetController(),
                            [pane] { return pane->IsConfigurationLockBroken(); });
            sheet.Create();
            drive(sheet);
            ended = sheet.Ended();
        });
    }
    // The object commands logged since the last call, without their tokens.
    std::vector<std::string> NewCommands() {
        std::vector<std::string> lines = agent->LogLines("cmd ");
        // With 5 lines seen and 7 in the log, the last 2 are returned and `seen` becomes 7. The
        // min keeps the start inside the vector should the log come back shorter than before.
        std::vector<std::string> fresh(lines.begin() + std::min(seen, lines.size()), lines.end());
        seen = lines.size();
        for (std::string& line : fresh) {
            // A line without a token is kept whole, since find then answers npos and substr takes
            // everything.
            line = line.substr(0, line.find(" token"));
        }
        return fresh;
    }
    // Expects a sheet on its first page and leaves it on the page after the RAID level choice. The
    // first page keeps its preset, which leads down the automatic path; the radio button is looked
    // up after the first Next because it belongs to the second page.
    static void ChooseRaid5(CAvdSheet& sheet) {
        sheet.PressNext();
        gui::FindControlAs<QRadioButton>(sheet.GetActivePage()->Window(), CAvdAutoStep2::IDC_RAID5)
            ->click();
        sheet.PressNext();
    }
    static std::vector<std::string> Only(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
        std::vector<std::string> kept;
        for (const std::string& line : lines) {
            // With position 0, rfind can match at the start alone, so this is a prefix test that
            // does not search the rest of the line.
            if (line.rfind(prefix, 0) == 0) {
                kept.push_back(line);
            }
        }
        return kept;
    }

    CMOSocketObjectManager manager;
    // Built on the manager, which must therefore stay declared above it: members are constructed
    // in this order and destroyed in reverse.
    LoopbackConnector connector{manager};
    ScriptedPrompt prompt;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CQUORINDoc> document;
    QPointer<CMainFrame> frame;
    std::unique_ptr<FakeAgentProcess> agent;
    std::size_t seen = 0;
    std::function<void(CAvdSheet&)> drive;
    bool ended = false;
};

TEST_F(AvdWizardOnAgent, AutomaticRaid5SendsOneCreateAndReportsSuccess) {
    Drive([](CAvdSheet& sheet) {
        ChooseRaid5(sheet);
        sheet.PressNext();
        sheet.PressFinish();
    });
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_TRUE(ended);
    const std::vector<std::string> commands = NewCommands();
    const std::vector<std::string> creates = Only(commands, "cmd 205");
    // Fatal, because creates[0] and commands.back() below need at least one line.
    ASSERT_EQ(creates.size(), 1u);
    // One record: RAID 5 over the three available devices of 71,677,952 blocks (two devices'
    // worth of data), 64 KB strips, write through, read cache enabled, three devices per stripe,
    // rebuild rate 1, a single stripe.
    EXPECT_EQ(creates[0],
              "cmd 205 scsi0 1 5 143355904 65536 2 4 3 1 0 3 scsi0\\chn0tgt2lun0 "
              "scsi0\\chn0tgt3lun0 scsi0\\chn0tgt4lun0");
    EXPECT_EQ(commands.back(), "cmd 213 scsi0");  // the view gives the lock back
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "A new virtual disk has been created, and is being initialized.");
}

TEST_F(AvdWizardOnAgent, DefaultRunnerShowsTheWizardAndCancelSendsNoCreate) {
    QString title;
    // Set up before Execute, because the frame's own runner shows the wizard modally and Execute
    // does not return until it is answered. The title is copied out while the sheet is sure to
    // exist.
    AnswerNextModal<CAvdSheet>(frame, [&](CAvdSheet* sheet) {
        title = sheet->windowTitle();
        sheet->PressCancel();
    });
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_EQ(title, "Add Virtual Disk: Step 1");
    const std::vector<std::string> commands = NewCommands();
    EXPECT_TRUE(Only(commands, "cmd 205").empty());
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "cmd 213 scsi0");
}

TEST_F(AvdWizardOnAgent, ALockBrokenDuringTheWizardClosesItWithoutCreateOrUnlock) {
    Drive([this](CAvdSheet& sheet) {
        ChooseRaid5(sheet);
        // Another client becomes the holder between two pages. The wizard reacts on the following
        // PressNext, which ends it instead of leading on to the summary. A failed ASSERT here
        // leaves the lambda, not the test.
        ASSERT_TRUE(agent->Command("lock-holder hostB other"));
        sheet.PressNext();
    });
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_TRUE(ended);
    const std::vector<std::string> commands = NewCommands();
    EXPECT_TRUE(Only(commands, "cmd 205").empty());
    // The lock now belongs to the other client, so this one has nothing to give back.
    EXPECT_TRUE(Only(commands, "cmd 213").empty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "Cannot proceed with configuration.\n Lock has been broken by another client\n");
}

TEST_F(AvdWizardOnAgent, AMemberDroppedByAnUpdateFailsTheCommitWithoutSuccess) {
    Drive([this](CAvdSheet& sheet) {
        ChooseRaid5(sheet);
        sheet.PressNext();  // the summary holds the pending disk on devices 2, 3 and 4
        ASSERT_TRUE(agent->Command("drop-device 4"));
        // The update reaches the view some time after the agent has taken the command. Pressing
        // Finish before the label shows the reduced count could commit against the old device
        // list.
        ASSERT_TRUE(WaitFor([&] {
            return gui::FindControlAs<QLabel>(View(), CQUORINView::IDC_DEVICE_COUNT)->text() ==
                   "(4):";
        }));
        sheet.PressFinish();
    });
    frame->Commands().Execute(ID_ADD_VIRTUAL_DISK);
    EXPECT_TRUE(ended);
    const auto sent = Only(NewCommands(), "cmd 205");
    // The stale disk is caught on this side, before a create is sent to the agent.
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text,
              "Could not create new configuration One or more pending "
              "virtual disks are no longer valid due to a recent update");
    EXPECT_EQ(boxes.shown[0].icon, gui::MessageIcon::Stop);
}

}  // namespace
