// Dialogs, wizard pages and property sheets at the default font and at the size they open at:
// no label, radio, check box, header section or column is cut, and the wizard keeps one size
// from page to page.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "applet/AboutDlg.h"
#include "applet/AgentList.h"
#include "applet/ConfigLockDlg.h"
#include "applet/ConnectionProgressDlg.h"
#include "applet/GetAgentDialog.h"
#include "applet/LegendDlg.h"
#include "applet/PasswordDlg.h"
#include "applet/PasswordFailDlg.h"
#include "applet/gui/ControlId.h"
#include "applet/gui/ImageList.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdAutoStep2.h"
#include "applet/sheets/AvdCommonStep1.h"
#include "applet/sheets/AvdCustomStep2.h"
#include "applet/sheets/AvdCustomStep3.h"
#include "applet/sheets/AvdCustomStep3A.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceControl.h"
#include "devview/RackmapIds.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/applet/LayoutFit.h"
#include "tests/model/RaidFixture.h"

namespace {

// Joins the findings into one string, so a failed comparison with "" prints every clipped control
// at once.
std::string Lines(const QStringList& lines) {
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The wizard as the main view opens it, on a controller with six devices on two channels and
// the device view control.
class WizardFit : public RaidFixture {
  protected:
    WizardFit() {
        controller.AddRef();
        for (CMOPhyDevice* device : AddDevices(3, 2048 * 35000, 0)) {
            device->AddRef();
        }
        for (CMOPhyDevice* device : AddDevices(3, 2048 * 35000, 1)) {
            device->AddRef();
        }
        sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller, [] { return false; });
        sheet->Create();
        QCoreApplication::processEvents();
        // The size is taken after pending events have run, when the layout has settled. Every
        // later page is compared with it.
        opened = sheet->size();
    }
    ~WizardFit() override {
        // The sheet goes first, while the controller and devices of the base fixture still exist.
        // Objects released with deleteLater wait for an event that processEvents does not deliver
        // outside a running loop, so they are flushed explicitly.
        sheet.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks up the active page on every call, because Next replaces it; a pointer kept from before
    // would refer to the previous page.
    QWidget* Page() const { return sheet->GetActivePage()->Window(); }
    void Click(int id) {
        gui::FindControlAs<QAbstractButton>(Page(), id)->click();
        QCoreApplication::processEvents();
    }
    void Next() {
        sheet->PressNext();
        QCoreApplication::processEvents();
    }
    // The active page fits, and the wizard has the size it opened at.
    void ExpectFits() {
        const std::string where = sheet->windowTitle().toStdString();
        // The title is added to both checks, so a failure tells which page it happened on.
        EXPECT_EQ(sheet->size(), opened) << where;
        EXPECT_EQ(Lines(ClippedControls(*sheet)), "") << where;
    }
    // Clicks every enabled radio of the page in turn, each time with its description shown.
    void ExpectFitsWithEveryChoice(std::initializer_list<int> radios) {
        for (int radio : radios) {
            auto* button = gui::FindControlAs<QAbstractButton>(Page(), radio);
            // A radio that is missing, hidden or disabled is passed over, so one list can name
            // choices the controller may not offer. The last one clicked stays selected and shapes
            // the pages that follow.
            if (button != nullptr && button->isEnabled() && button->isVisible()) {
                Click(radio);
                ExpectFits();
            }
        }
    }
    void PickDevices(int count, int from = 0) {
        auto* view =
            gui::FindControlAs<CWizardDeviceControl>(Page(), CAvdCustomStep3::IDC_DEVICE_VIEW);
        // The device view belongs to one of two steps with different control identifiers, so the
        // second is tried when the active page lacks the first.
        if (view == nullptr) {
            view =
                gui::FindControlAs<CWizardDeviceControl>(Page(), CAvdCustomStep3A::IDC_DEVICE_VIEW);
        }
        ASSERT_NE(view, nullptr);
        for (int i = from; i < from + count; ++i) {
            // Devices are numbered through both channels, three to each: number 4 is channel 4 / 3
            // = 1, bay 4 % 3 = 1.
            ClickBay(*view, CPhysicalViewCtrl::ItemId(i / 3, i % 3));
        }
        QCoreApplication::processEvents();
    }

    // As a member this is constructed before the constructor's body creates the sheet, so the
    // device view control is registered by the time a page asks for it.
    RegisteredControl registered;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CAvdSheet> sheet;
    QSize opened;
};

using A = CAvdAutoStep2;
using C = CAvdCustomStep2;

TEST_F(WizardFit, AutomaticPathPagesFitAtTheSizeTheWizardOpensAt) {
    ExpectFits();
    Next();
    ExpectFits();
    ExpectFitsWithEveryChoice(
        {A::IDC_RAID0, A::IDC_RAID1, A::IDC_RAID01, A::IDC_RAID05, A::IDC_JBOD, A::IDC_RAID5});
    Next();
    ExpectFits();
    Next();
    ExpectFits();
    // value(0) gives an empty request when the list has no entry, so the text can be read without
    // checking the size first.
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    sheet->PressCancel();
}

TEST_F(WizardFit, CustomPathPagesFitAtTheSizeTheWizardOpensAt) {
    // The path is chosen on the opening page, so this has to come before the first Next.
    Click(CAvdCommonStep1::IDC_CUSTOM);
    Next();
    ExpectFits();
    // IDC_RAID01 comes last so that, if it is enabled, it is still selected on the following
    // pages, two of which take devices.
    ExpectFitsWithEveryChoice(
        {C::IDC_RAID0, C::IDC_RAID1, C::IDC_RAID5, C::IDC_RAID05, C::IDC_JBOD, C::IDC_RAID01});
    Next();
    PickDevices(2);
    ExpectFits();
    Next();
    // Starts at number 2, since 0 and 1 were taken on the page before. These four are bay 2 of
    // channel 0 and bays 0 to 2 of channel 1, which uses up all six devices.
    PickDevices(4, 2);
    ExpectFits();
    Next();
    ExpectFits();
    Next();
    ExpectFits();
    Next();
    ExpectFits();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
    sheet->PressCancel();
}

// The applet's dialogs at the size they open at, with texts as long as they get.
TEST(DialogFit, EveryDialogShowsItsTextsWhole) {
    QTemporaryDir home;
    CAgentList hosts(home.filePath("tarvo.ini"));
    // Gives the host dialog a long entry to list, from a file in a temporary folder and not from
    // the user's own.
    hosts.Store("storage-array-17.datacentre-east.example.net");
    const gui::ImageList virtualDisks(QSize(32, 32)), devices(QSize(32, 32)),
        controllers(QSize(32, 32));
    CConnectionProgressDlg::SetFirstShowPending(false);
    const std::string host = "storage-array-17.datacentre-east.example.net";
    std::vector<std::unique_ptr<gui::Dialog>> dialogs;
    dialogs.push_back(std::make_unique<CAboutDlg>(nullptr));
    dialogs.push_back(std::make_unique<CConfigLockDlg>(nullptr, "scsi0", host));
    dialogs.push_back(std::make_unique<GetAgentDialog>(nullptr, hosts));
    dialogs.push_back(std::make_unique<CPasswordDlg>(nullptr, host));
    dialogs.push_back(std::make_unique<CPasswordFailDlg>(nullptr));
    dialogs.push_back(std::make_unique<CLegendDlg>(nullptr, virtualDisks, devices, controllers));
    // Built apart from the others because SetInfo belongs to the concrete class and has to be
    // called before the pointer moves into the list of gui::Dialog.
    auto connection = std::make_unique<CConnectionProgressDlg>(nullptr);
    connection->SetInfo(host, "scsi0", nullptr);
    dialogs.push_back(std::move(connection));
    for (const auto& dialog : dialogs) {
        dialog->Create();
        // Controls have their final geometry only after pending layout events have run, so
        // measuring has to wait for them.
        QCoreApplication::processEvents();
        EXPECT_EQ(Lines(ClippedControls(*dialog)), "") << dialog->metaObject()->className();
        // Ends each dialog before the next one is created, so no two are open together.
        dialog->EndDialog(gui::IDCANCEL);
    }
}

}  // namespace
