// Pictures of the dialogs as the offscreen platform draws them, for judging their look
// (copies are kept in docs/).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "applet/ConnectionProgressDlg.h"
#include "applet/GetAgentDialog.h"
#include "applet/MainFrame.h"
#include "applet/PasswordDlg.h"
#include "applet/QUORINDoc.h"
#include "applet/QUORINView.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdCommonStep1.h"
#include "applet/sheets/AvdCustomStep2.h"
#include "applet/sheets/AvdCustomStep3.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceView.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/model/FakeAgentProcess.h"
#include "tests/model/RaidFixture.h"

namespace {

// The offscreen platform draws no window frame, so the picture gets a plain one with the
// window's title, as a desktop would show it.
QImage Framed(QWidget& window) {
    // The canvas is two pixels wider and bar + 1 taller than the client, so the dark fill stays
    // visible as a one-pixel edge around it. A 400x300 client with a font height of 16 gives bar =
    // 26 and a 402x327 picture: title on rows 1 to 25, client on rows 26 to 325, bottom edge on
    // row 326.
    const QImage client = window.grab().toImage();
    const int bar = window.fontMetrics().height() + 10;
    QImage framed(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    const QPalette palette = window.palette();
    framed.fill(palette.color(QPalette::Dark));
    QPainter painter(&framed);
    painter.fillRect(1, 1, client.width(), bar - 1, palette.color(QPalette::Highlight));
    painter.setPen(palette.color(QPalette::HighlightedText));
    painter.setFont(window.font());
    // The title's rectangle ends at client width - 32 and the "x" starts at client width - 24, so
    // a long title is clipped before it reaches the "x".
    painter.drawText(QRect(8, 1, client.width() - 40, bar - 1), Qt::AlignVCenter,
                     window.windowTitle());
    painter.drawText(QRect(client.width() - 24, 1, 20, bar - 1), Qt::AlignCenter,
                     QStringLiteral("x"));
    painter.drawImage(1, bar, client);
    return framed;
}

// A failed ASSERT returns from this function only; the calling test carries on after it. Pass
// false for fitToContents when the window already has the size the picture should show.
void Save(QWidget& window, const QString& name, bool fitToContents = true) {
    if (fitToContents) {
        window.adjustSize();
    }
    // Pending resize and layout events have to be delivered before the grab, or the picture could
    // show the layout as it was before them.
    QApplication::processEvents();
    const QDir dir(QStringLiteral(TARVO_SCREENSHOT_DIR));
    // mkpath also creates missing parents and succeeds when the directory already exists, so
    // repeated runs pass.
    ASSERT_TRUE(dir.mkpath("."));
    const QImage picture = Framed(window);
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(dir.filePath(name)));
}

}  // namespace

TEST(Screenshots, HostDialog) {
    // The host list lives in a temporary directory, so the picture depends on the two names stored
    // here and not on the user's own settings. Declared first, the directory is removed after the
    // list is gone.
    QTemporaryDir home;
    CAgentList list(home.filePath("tarvo.ini"));
    list.Store("storage-7.example.net");
    list.Store("10.20.0.31");
    GetAgentDialog dialog(nullptr, list);
    dialog.Create();
    Save(dialog, "host-dialog.png");
}

TEST(Screenshots, PasswordDialog) {
    CPasswordDlg dialog(nullptr, "storage-7.example.net");
    dialog.Create();
    // The text arrives as key events, the way a user types it, so the field is pictured in its own
    // rendering of typed input.
    QTest::keyClicks(dialog.ControlAs<QLineEdit>(CPasswordDlg::IDC_PASSWORD), "secret");
    Save(dialog, "password-dialog.png");
}

TEST(Screenshots, ConnectionDialog) {
    // This flag is static and survives from one test to the next, so both tests that build this
    // dialog set it themselves instead of relying on the order they run in.
    CConnectionProgressDlg::SetFirstShowPending(false);
    CConnectionProgressDlg dialog(nullptr);
    dialog.SetInfo("storage-7.example.net", "scsi0", nullptr);
    dialog.Create();
    // The lights are advanced by hand, which puts the same step in the picture on every run,
    // whatever the timing.
    for (int step = 0; step < 5; ++step) {
        dialog.StepLights();
    }
    Save(dialog, "connection-dialog.png", false);
}

// What a storage window of "localhost" needs against the fake agent started with `options`.
struct FakeAgentHost {
    // The body runs once all members exist, so the agent's port can be read here. settings keeps a
    // pointer to the connector member, so this object must stay in place and outlive the frames
    // that use the settings.
    explicit FakeAgentHost(std::vector<std::string> options) : agent(std::move(options)) {
        document.OnOpenDocument("localhost");
        settings.connector = &connector;
        settings.port = agent.Port();
    }
    FakeAgentProcess agent;
    gui::RecordingMessageBoxService boxes;
    CMOSocketObjectManager manager;
    LoopbackConnector connector{manager};
    CQUORINDoc document{std::make_unique<FixedResolver>()};
    ConnectionSettings settings;
};

// The dialog as it shows while the agent takes its time to answer the sign-on.
TEST(Screenshots, ConnectionDialogDuringASlowConnect) {
    FakeAgentHost host({"--records", "--hold"});
    {
        // The inner scope destroys the dialog and the frame before the host they point into, and
        // before the message boxes are checked, so a box raised during teardown counts too.
        CMainFrame frame(&host.document, host.settings);
        frame.SetHostInfo(host.document.GetHostName(), host.document.GetHostAddress(), "scsi0", "");
        CConnectionProgressDlg::SetFirstShowPending(true);
        CConnectionProgressDlg dialog(nullptr);
        dialog.SetInfo("localhost", "scsi0", &host.document);
        QElapsedTimer held;
        WhileAgentHolds probe(host.agent, [&] {
            // The clock starts at the callback's first call, so time spent before it is not
            // counted. Returning false asks to be called again; the picture is taken once four
            // light steps have passed.
            if (!held.isValid()) {
                held.start();
            }
            if (held.elapsed() < 4 * CConnectionProgressDlg::kStepMilliseconds) {
                return false;
            }
            Save(dialog, "connection-dialog-slow-connect.png", false);
            return true;
        });
        // The probe has to be in place before this call, because DoModal does not return until the
        // dialog ends and the picture is taken meanwhile.
        dialog.DoModal();
        EXPECT_TRUE(probe.Done());
        EXPECT_NE(frame.GetConnection(), nullptr);
    }
    EXPECT_TRUE(host.boxes.shown.isEmpty());
}

TEST(Screenshots, StorageWindow) {
    FakeAgentHost host({"--records"});
    {
        CMainFrame frame(&host.document, host.settings);
        frame.resize(640, 400);
        frame.SetHostInfo(host.document.GetHostName(), host.document.GetHostAddress(), "", "");
        // The connect hint is passed to the view directly, and the connection is expected to exist
        // as soon as the call returns, before the window is shown.
        frame.GetView()->OnUpdate(CQUORINDoc::kHintConnect);
        ASSERT_NE(frame.GetConnection(), nullptr);
        frame.show();
        Save(frame, "storage-window.png", false);
    }
    EXPECT_TRUE(host.boxes.shown.isEmpty());
}

// Every page of the Add Virtual Disk wizard, on an in-process controller with six devices.
class WizardScreenshots : public RaidFixture {
  protected:
    WizardScreenshots() {
        controller.AddRef();
        for (CMOPhyDevice* device : AddDevices(6, 2048 * 35000)) {
            device->AddRef();
            // 36 GB disks, as the lists show them.
            static_cast<FakeDevice*>(device)->fields_.capacity = 71679984;
            // 71679984 blocks of 512 bytes make 36,700,151,808 bytes, which is the 36 GB meant
            // above.
            static_cast<FakeDevice*>(device)->fields_.blockSize = 512;
        }
    }
    ~WizardScreenshots() override {
        // No event loop runs here, so objects queued with deleteLater would stay alive. The sheet
        // goes first, then the queue is flushed, all before the base fixture tears down the
        // controller and devices.
        sheet.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // At the size the wizard opens at, which it keeps from page to page.
    void Shot(const QString& name) { Save(*sheet, QStringLiteral("avd-%1.png").arg(name), false); }
    // The search is confined to the active page's window, so the test must have moved to the right
    // page before asking for an id.
    template <class T>
    T* Control(int id) {
        return gui::FindControlAs<T>(sheet->GetActivePage()->Window(), id);
    }
    void Click(int id) { Control<QAbstractButton>(id)->click(); }
    // Clicks `count` rows from `first` on: Pick(2, 4) clicks rows 2, 3, 4 and 5. The list's id
    // depends on the page, 1140 at index 2 and 1208 elsewhere, so this is meant for the two device
    // pages of the custom path.
    void Pick(uint32_t first, uint32_t count) {
        auto* view = gui::FindControlAs<CWizardDeviceList>(
            sheet->GetActivePage()->Window(), sheet->GetActiveIndex() == 2 ? 1140 : 1208);
        for (uint32_t t = first; t < first + count; ++t) {
            view->ClickItem(IWizardDeviceView::ItemId(0, t));
        }
    }

    // The pages' plain device list, which the test clicks row by row.
    RegisteredControl withoutControl{false};
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CAvdSheet> sheet;
};

TEST_F(WizardScreenshots, AddVirtualDiskPages) {
    sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller, [] { return false; });
    sheet->Create();
    Shot("step1");
    sheet->PressNext();
    Click(CAvdAutoStep2::IDC_RAID5);
    Shot("characteristics");
    sheet->PressNext();
    Shot("capacity");
    sheet->PressNext();
    Shot("summary");
    // Three steps back lead from the summary through capacity and characteristics to step 1, where
    // the custom path can be chosen in the same run.
    sheet->PressBack();
    sheet->PressBack();
    sheet->PressBack();
    Click(CAvdCommonStep1::IDC_CUSTOM);
    sheet->PressNext();
    Click(CAvdCustomStep2::IDC_RAID01);
    Shot("raid-level");
    sheet->PressNext();
    Pick(0, 2);
    Shot("devices");
    sheet->PressNext();
    // Rows 0 and 1 were taken on the page before, so these four use up the remaining devices of
    // the six.
    Pick(2, 4);
    Shot("devices-per-stripe");
    sheet->PressNext();
    Shot("cache-settings");
    sheet->PressNext();
    Shot("advanced-options");
    sheet->PressNext();
    Shot("summary-raid01");
    EXPECT_TRUE(boxes.shown.isEmpty());
    sheet->PressCancel();
}
