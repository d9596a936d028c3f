// The controller property sheet over a controller double: the pages' texts, the channel
// buttons by channel count, the remembered channel, the battery page, the alarm's Apply and
// Cancel, and the calibration's question.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QWhatsThis>
#include <string>
#include <vector>

#include "applet/ControllerWnd.h"
#include "applet/QUORINView.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingHelpService.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/ContrPropDlgUpdate.h"
#include "applet/sheets/ContrPropSheet.h"
#include "framework/MOStatus.h"
#include "tests/applet/ConnectionFixture.h"
#include "tests/applet/LayoutFit.h"
#include "tests/support/InertController.h"

namespace {

// The using declarations make the base class's channel and field members public, so tests set them
// directly, while the overrides answer the remaining queries. Requests that change the controller
// are logged under their numbers, 219 for the alarm and 223 for the calibration.
class SheetController : public InertController {
  public:
    using CMOController::channelBusType_;
    using CMOController::channelBusWidth_;
    using CMOController::channelCount_;
    using CMOController::channelMaxTransferRate_;
    using CMOController::fields_;

    SheetController() : InertController("scsi0", nullptr) {
        // The double is a plain member of the fixture, not a heap object. This extra count keeps
        // the releases of the pane and the sheet from bringing the count to zero.
        AddRef();
        channelCount_ = 2;
        // 64 * 1024 * 1024 bytes, which the settings page shows as "64 MB".
        fields_.cacheSize = 67108864;
        fields_.cacheType = 2;
        fields_.batteryState = 3;
        // The one calibration date that is filled in; the battery page shows it at 1361 and "<Not
        // Available>" at 1362.
        fields_.initialCalibrationDate = "2026-01-02";
        // The two channels differ in type, width and rate, so a page showing the wrong one is
        // noticed: channel 0 reads "Differential", "16 bits" and 160 MB, channel 1 "LVD" and 80
        // MB.
        channelBusType_[0] = 1;
        channelBusWidth_[0] = 2;
        channelMaxTransferRate_[0] = 160;
        channelBusType_[1] = 3;
        channelBusWidth_[1] = 1;
        channelMaxTransferRate_[1] = 80;
    }

    std::string GetName(CMOStatus&) override { return "scsi0"; }
    std::string GetModel(CMOStatus&) override { return model; }
    std::string GetVendorId(CMOStatus&) override { return "TARVO"; }
    std::string GetSerialNumber(CMOStatus&) override { return ""; }
    uint32_t GetHostBusType(CMOStatus&) override { return 0; }
    uint32_t GetPciTransferRate(CMOStatus&) override { return pciRate; }
    uint32_t GetState(CMOStatus&) override { return state; }
    uint32_t GetControllerType(CMOStatus&) override { return 2; }
    bool TestAndClearEventFlag(CMOStatus&) override { return false; }
    bool IsAlarmSounding(CMOStatus&) override { return false; }
    bool IsAgentShuttingDown(CMOStatus&) override { return false; }
    std::vector<std::string> GetWarningList(CMOStatus&) override { return warnings; }
    bool CheckPrivilegeStartBatteryCalibration(CMOStatus&, uint32_t) override { return true; }
    // Only logs the request; `alarmEnabled` in the fields keeps its old value, so a refresh after
    // Apply would still read the former setting.
    void SetAlarmEnabled(bool enabled, CMOStatus&) override {
        calls.push_back(std::string("219 ") + (enabled ? "1" : "0"));
    }
    void StartBatteryCalibration(CMOStatus&) override { calls.push_back("223"); }

    std::string model = "TARVO 3200";
    uint32_t pciRate = 133000;
    uint32_t state = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> calls;
};

// A missing control gives a text that no page shows, so a wrong id fails as a readable mismatch
// and is not confused with an empty label.
QString Text(gui::PropertyPage& page, int id) {
    auto* label = page.ControlAs<QLabel>(id);
    return label != nullptr ? label->text() : QStringLiteral("<no control>");
}

// The sheet is opened over the fixture's controller and pane, so it has to be gone before they
// are; the destructor closes a sheet that the test left open.
class ControllerSheet : public testing::Test {
  protected:
    ControllerSheet() {
        // Set before the sheet opens, since the pages enable their controls by this mode; the
        // battery page's calibrate button is one of them.
        CQUORINView::SetSecurityMode(CQUORINView::kMakeChanges);
        pane.SetController(&controller, false);
    }
    ~ControllerSheet() override {
        // Null when no sheet was opened, or when Press has already ended it.
        if (owner != nullptr) {
            owner->Close();
        }
        WaitFor([] { return true; });
        // The mode is shared by the whole process, so it goes back to view-only for later tests.
        CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    }

    // The reference belongs to the owner's sheet and is valid only until Press or the fixture's
    // destructor ends it.
    CContrPropSheet& Open() {
        owner = CContrPropDlgUpdate::Open(&controller, &pane);
        return *owner->Sheet();
    }
    // Ends the sheet with a button; the owner goes with it.
    void Press(int id) {
        owner->Sheet()->OnCommand(id);
        // Forgetting the owner keeps the destructor from closing an object that is already gone.
        owner = nullptr;
    }

    SheetController controller;
    gui::RecordingMessageBoxService boxes;
    CControllerWnd pane{nullptr};
    CContrPropDlgUpdate* owner = nullptr;
};

}  // namespace

TEST_F(ControllerSheet, PagesShowTheControllerTexts) {
    // The rate is divided by 1000 and cut, not rounded: 1999 shows as "1 MB per second".
    controller.pciRate = 1999;
    // An empty answer from the controller is shown as "<Not Available>", here at 1091.
    controller.model.clear();
    CContrPropSheet& sheet = Open();
    EXPECT_EQ(sheet.windowTitle(), "scsi0 Properties");
    EXPECT_EQ(Text(sheet.general, 1090), "scsi0");
    EXPECT_EQ(Text(sheet.general, 1091), "<Not Available>");
    EXPECT_EQ(Text(sheet.general, 1093), "PCI");
    EXPECT_EQ(Text(sheet.general, 1094), "1 MB per second");
    EXPECT_EQ(Text(sheet.general, 1092), "2");
    EXPECT_EQ(Text(sheet.general, 1095), "<Not Available>");
    EXPECT_EQ(Text(sheet.general, 1097), "Good");
    EXPECT_EQ(Text(sheet.general, 1285), "Controller state:");
    sheet.SetActivePage(1);
    EXPECT_EQ(Text(sheet.settings, 1108), "64 MB");
    EXPECT_EQ(Text(sheet.settings, 1107), "EDRAM");
    sheet.SetActivePage(4);
    EXPECT_EQ(Text(sheet.support, 1119), "TARVO");
    EXPECT_EQ(Text(sheet.support, 1121), "<Not Available>");
}

TEST_F(ControllerSheet, WarningsOfTheWarningStateStayAfterItEnds) {
    controller.state = 3;
    controller.warnings = {"Battery low", "Fan failed"};
    CContrPropSheet& sheet = Open();
    auto* box = sheet.general.ControlAs<QPlainTextEdit>(CContGenPropPg::IDC_WARNINGS);
    // The page keeps its text with CRLF after each warning, the last included, while the edit box
    // gives the same lines back with a bare newline.
    EXPECT_EQ(sheet.general.warnings, "Battery low\r\nFan failed\r\n");
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->toPlainText(), "Battery low\nFan failed\n");
    controller.state = 0;
    controller.warnings.clear();
    // The change notice refills the sheet once it reaches the sheet's window.
    owner->NotifyChanged();
    // The wait ends when the state reads "Good", which shows that the refill has happened; only
    // then does the unchanged warning text prove anything.
    EXPECT_TRUE(WaitFor([&] { return Text(sheet.general, 1097) == "Good"; }));
    EXPECT_EQ(box->toPlainText(), "Battery low\nFan failed\n");
}

TEST_F(ControllerSheet, ChannelButtonsFollowTheCountAndTheSheetReopensOnTheLastChannel) {
    CContrPropSheet& sheet = Open();
    sheet.SetActivePage(2);
    const auto button = [&](int channel) {
        // The channel buttons have consecutive ids, so the channel number is simply added to the
        // first.
        return sheet.channels.ControlAs<QAbstractButton>(CContChanPropPg::IDC_CHANNEL_0 + channel);
    };
    // isHidden looks at the button's own flag, whether or not its parents are on the screen. Two
    // channels leave two of the four buttons hidden.
    EXPECT_FALSE(button(0)->isHidden());
    EXPECT_FALSE(button(1)->isHidden());
    EXPECT_TRUE(button(2)->isHidden());
    EXPECT_TRUE(button(3)->isHidden());
    EXPECT_EQ(Text(sheet.channels, 1113), "Differential");
    EXPECT_EQ(Text(sheet.channels, 1114), "16 bits");
    EXPECT_EQ(Text(sheet.channels, 1115), "160 MB per second");
    button(1)->click();
    EXPECT_EQ(Text(sheet.channels, 1113), "LVD");
    Press(gui::IDCANCEL);
    // The channel is remembered even when the sheet is cancelled, and by the pane, because the
    // sheet that showed it no longer exists.
    EXPECT_EQ(pane.GetRememberedChannel(), 1u);
    EXPECT_FALSE(pane.HasPropertySheet());

    CContrPropSheet& again = Open();
    again.SetActivePage(2);
    // 1110 is the button of channel 1, the one clicked before the first sheet closed.
    EXPECT_TRUE(again.channels.ControlAs<QAbstractButton>(1110)->isChecked());
    EXPECT_EQ(Text(again.channels, 1115), "80 MB per second");
    // A controller with fewer channels does not show a channel it never filled.
    controller.channelCount_ = 1;
    owner->Refresh();
    // Channel 1 no longer exists with a count of one, so the page falls back to channel 0.
    EXPECT_EQ(again.channels.currentChannel, 0u);
}

TEST_F(ControllerSheet, BatteryPageByStateAndSecurityMode) {
    controller.fields_.batteryState = 6;  // no text of its own: the previous one stays
    CContrPropSheet& sheet = Open();
    sheet.SetActivePage(3);
    // The sheet has just opened, so there is no previous text to keep and the label is empty.
    EXPECT_EQ(Text(sheet.battery, 1381), "");
    EXPECT_EQ(Text(sheet.battery, 1361), "2026-01-02");
    EXPECT_EQ(Text(sheet.battery, 1362), "<Not Available>");
    EXPECT_TRUE(sheet.battery.Control(CContBatPropPg::IDC_WARNING_TEXT)->isHidden());

    controller.fields_.batteryState = 7;
    owner->Refresh();
    // Leaving the battery page and coming back activates it again, so the checks that follow see
    // it set up for the new state. The later rounds do the same.
    sheet.SetActivePage(0);
    sheet.SetActivePage(3);
    EXPECT_EQ(Text(sheet.battery, 1381), "Expired");
    EXPECT_FALSE(sheet.battery.Control(CContBatPropPg::IDC_WARNING_TEXT)->isHidden());
    EXPECT_EQ(Text(sheet.battery, CContBatPropPg::IDC_WARNING_TEXT),
              "Warning: The suggested replacement date has passed.  This battery should be "
              "replaced.");
    EXPECT_FALSE(
        sheet.battery.ControlAs<QLabel>(CContBatPropPg::IDC_WARNING_ICON)->pixmap().isNull());
    EXPECT_TRUE(sheet.battery.Control(CContBatPropPg::IDC_CALIBRATE)->isEnabled());

    controller.fields_.batteryState = 1;
    owner->Refresh();
    sheet.SetActivePage(0);
    sheet.SetActivePage(3);
    // State 1 disables 1360 and the calibrate button even though the mode allows changes.
    EXPECT_FALSE(sheet.battery.Control(1360)->isEnabled());
    EXPECT_FALSE(sheet.battery.Control(CContBatPropPg::IDC_CALIBRATE)->isEnabled());

    // Calibration can be started in this state when changes are allowed, as the calibration test
    // does, so it is the view-only mode that disables the button here.
    controller.fields_.batteryState = 3;
    CQUORINView::SetSecurityMode(CQUORINView::kViewOnly);
    owner->Refresh();
    sheet.SetActivePage(0);
    sheet.SetActivePage(3);
    EXPECT_FALSE(sheet.battery.Control(CContBatPropPg::IDC_CALIBRATE)->isEnabled());
}

// Each press asks again: two boxes are shown, but only the one answered Yes leaves a "223" in the
// log. The default button is No, so a bare Enter does not start a calibration.
TEST_F(ControllerSheet, CalibrationAsksFirstAndStartsOnlyOnYes) {
    CContrPropSheet& sheet = Open();
    sheet.SetActivePage(3);
    boxes.Answer(gui::IDNO);
    sheet.battery.OnCommand(CContBatPropPg::IDC_CALIBRATE);
    boxes.Answer(gui::IDYES);
    sheet.battery.OnCommand(CContBatPropPg::IDC_CALIBRATE);
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Initial Battery Calibration should only be done"));
    EXPECT_EQ(boxes.shown[0].defaultButton, gui::IDNO);
    EXPECT_EQ(controller.calls, std::vector<std::string>{"223"});
}

TEST_F(ControllerSheet, AlarmChoiceIsSentByApplyAndDroppedByCancel) {
    // The alarm starts enabled, so choosing "disabled" is a real change and makes Apply available.
    controller.fields_.alarmEnabled = 1;
    CContrPropSheet& sheet = Open();
    sheet.SetActivePage(1);
    sheet.settings.ControlAs<QAbstractButton>(CContSetPropPg::IDC_ALARM_DISABLED)->click();
    EXPECT_TRUE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());
    // A refresh between the click and Apply: Apply still sends what the buttons show.
    owner->Refresh();
    sheet.OnCommand(gui::ID_APPLY_NOW);
    // The single entry shows that neither the click nor the refresh sent anything; only Apply did,
    // with the choice the buttons showed.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"219 0"});
    // With the choice sent, nothing is pending and Apply is off again.
    EXPECT_FALSE(sheet.Button(gui::ID_APPLY_NOW)->isEnabled());

    // Emptied so that anything found after Cancel must come from the second, dropped choice.
    controller.calls.clear();
    sheet.settings.ControlAs<QAbstractButton>(CContSetPropPg::IDC_ALARM_ENABLED)->click();
    Press(gui::IDCANCEL);
    EXPECT_TRUE(controller.calls.empty());
}

TEST_F(ControllerSheet, PagesAnswerWhatsThisAndF1WithTheControlsHelp) {
    CContrPropSheet& sheet = Open();
    sheet.show();
    // The simulated click and key press need a window that is really on the screen, and the focus
    // set further down needs it too.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    gui::RecordingHelpService help;

    // A click in What's This mode on a page's control: its pop-up, and the mode is over.
    QWidget* name = sheet.general.Control(1090);
    ASSERT_NE(name, nullptr);
    // The mode belongs to the application, not to the sheet, so it must be over after one click or
    // it would swallow the next.
    QWhatsThis::enterWhatsThisMode();
    QTest::mouseClick(name, Qt::LeftButton, Qt::NoModifier, name->rect().center());
    ASSERT_EQ(help.requests.size(), 1);
    EXPECT_EQ(help.requests[0].command, gui::HelpCommand::ContextPopup);
    EXPECT_EQ(help.requests[0].contextId, 1090);
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());

    // F1 on a page's control is the sheet's: the control's pop-up.
    sheet.SetActivePage(1);
    auto* enabled = sheet.settings.ControlAs<QRadioButton>(CContSetPropPg::IDC_ALARM_ENABLED);
    // The key is handled from the control with the focus, which is how F1 finds the id to ask help
    // for.
    enabled->setFocus();
    QTest::keyClick(enabled, Qt::Key_F1);
    ASSERT_EQ(help.requests.size(), 2);
    EXPECT_EQ(help.requests[1].command, gui::HelpCommand::ContextPopup);
    EXPECT_EQ(help.requests[1].contextId, CContSetPropPg::IDC_ALARM_ENABLED);
}

// Every page at the size the sheet opens at, with the warnings of a warning state.
TEST_F(ControllerSheet, PagesShowTheirTextsWhole) {
    // State 3 makes the general page show its warnings box, so that page is measured with all its
    // content.
    controller.state = 3;
    controller.warnings = {"Battery low", "Fan failed"};
    CContrPropSheet& sheet = Open();
    for (int page = 0; page < sheet.GetPageCount(); ++page) {
        sheet.SetActivePage(page);
        // Lets pending layout and show events run first; otherwise the sizes measured could be
        // those from before the page was laid out.
        QCoreApplication::processEvents();
        // Comparing the joined list with an empty text makes a failure name the clipped controls,
        // not just their number.
        EXPECT_EQ(ClippedControls(sheet).join('\n').toStdString(), "") << "page " << page;
    }
}
