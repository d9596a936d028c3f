// The wizard's device pages on the device view control, registered in a private registry: the
// pages pick devices on the enclosure picture.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRadioButton>
#include <QTreeWidget>
#include <memory>

#include "applet/gui/ControlId.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/AvdCommonStep1.h"
#include "applet/sheets/AvdCustomStep2.h"
#include "applet/sheets/AvdCustomStep3.h"
#include "applet/sheets/AvdSheet.h"
#include "applet/sheets/WizardDeviceControl.h"
#include "devview/RackmapIds.h"
#include "tests/applet/DeviceViewFixture.h"
#include "tests/model/RaidFixture.h"

namespace {

// Puts a wizard on three available devices with no view, frame or agent behind it, so the pages
// can be driven by calling the sheet directly.
class AvdWizardOnControl : public RaidFixture {
  protected:
    // The test takes references of its own on the controller and the devices, so that releases by
    // the sheet cannot bring a count down to zero while the fixture still uses the objects.
    AvdWizardOnControl() {
        controller.AddRef();
        devices = AddDevices(3, 2048 * 1000);
        for (CMOPhyDevice* device : devices) {
            device->AddRef();
        }
        // The callback answers that the lock is never broken, so no page change is refused on that
        // ground.
        sheet = std::make_unique<CAvdSheet>(QString(), nullptr, &controller, [] { return false; });
        sheet->Create();
    }
    ~AvdWizardOnControl() override {
        // The sheet goes while the registry, the devices and the controller still exist. Objects
        // given to deleteLater would otherwise stay queued, as no event loop runs here, so their
        // deletion is forced before those members go.
        sheet.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class T>
    T* Control(int id) const {
        // Searches the active page alone, so a control must be looked up again after PressNext.
        return gui::FindControlAs<T>(sheet->GetActivePage()->Window(), id);
    }
    static void Click(CWizardDeviceControl* view, int item) { ClickBay(*view, item); }

    PhyDeviceList devices;
    // Has to be in place before the sheet creates its device page, which falls back to a plain
    // list without it.
    RegisteredControl registered;
    gui::RecordingMessageBoxService boxes;
    std::unique_ptr<CAvdSheet> sheet;
};

TEST_F(AvdWizardOnControl, DevicesArePickedOnTheEnclosurePicture) {
    Control<QRadioButton>(CAvdCommonStep1::IDC_CUSTOM)->click();
    sheet->PressNext();
    Control<QRadioButton>(CAvdCustomStep2::IDC_RAID5)->click();
    sheet->PressNext();
    ASSERT_EQ(sheet->windowTitle(), "Add Virtual Disk: Step 3 of 5");

    auto* view = Control<CWizardDeviceControl>(CAvdCustomStep3::IDC_DEVICE_VIEW);
    ASSERT_NE(view, nullptr) << "the plain list stands in only when the control is missing";
    EXPECT_TRUE(view->IsCreated());
    EXPECT_TRUE(view->WizardPicturePath().ends_with(".bpv")) << view->WizardPicturePath();
    for (uint8_t target = 0; target < 3; ++target) {
        CMOStatus status;
        // The loop variable serves as both bay number and index, because the fixture's devices sit
        // in bays 0 to 2 in the order they were added. The expected value combines the item base
        // with the view status mapped from the device's own state.
        EXPECT_EQ(view->GetItemStatus(CPhysicalViewCtrl::ItemId(0, target)),
                  static_cast<std::int32_t>(CPhysicalViewCtrl::kItemBase |
                                            CPhysicalViewCtrl::MapDeviceStateToViewStatus(
                                                devices[target]->GetState(status))))
            << "an available device shows in its bay";
    }
    // Nothing is picked yet, so Next is withheld; it appears below once RAID 5 has its three
    // devices.
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK);

    for (uint8_t target = 0; target < 3; ++target) {
        Click(view, CPhysicalViewCtrl::ItemId(0, target));
    }
    EXPECT_TRUE(view->IsSelected(CPhysicalViewCtrl::ItemId(0, 2)));
    EXPECT_EQ(Control<QTreeWidget>(CAvdCustomStep3::IDC_DEVICE_LIST)->topLevelItemCount(), 3);
    EXPECT_EQ(sheet->WizardButtons(), gui::PSWIZB_BACK | gui::PSWIZB_NEXT);

    // A second click takes the device out again; a bay without a device picks nothing.
    Click(view, CPhysicalViewCtrl::ItemId(0, 2));
    EXPECT_FALSE(view->IsSelected(CPhysicalViewCtrl::ItemId(0, 2)));
    Click(view, CPhysicalViewCtrl::ItemId(0, 5));
    EXPECT_EQ(view->FindDevice(CPhysicalViewCtrl::ItemId(0, 5)), nullptr);
    // The count went from 3 to 2 with the second click on bay 2, and the click on empty bay 5 left
    // it there without a message box.
    EXPECT_EQ(Control<QTreeWidget>(CAvdCustomStep3::IDC_DEVICE_LIST)->topLevelItemCount(), 2);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.value(0).text.toStdString();
}

}  // namespace
