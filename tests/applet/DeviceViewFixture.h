#pragma once

// What the device view's tests share: the device view control registered in a private component
// registry, a controller of in-process devices and disks, and a site that records what the
// device view asks of the storage window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "applet/PhysicalViewCtrl.h"
#include "applet/gui/Ids.h"
#include "applet/gui/RecordingMessageBoxService.h"
#include "applet/sheets/WizardDeviceControl.h"
#include "devview/RackmapIds.h"
#include "platform/component/ComponentLoader.h"
#include "tests/model/StorageFixture.h"

// A device whose answers the test sets and whose commands it records.
class TestDevice : public FakeDevice {
  public:
    using CMOPhyDevice::fields_;
    using FakeDevice::FakeDevice;

    uint32_t SetState(uint32_t newState, CMOStatus&) override {
        calls.push_back("state " + std::to_string(newState));
        return 1;
    }
    uint32_t Rebuild(CMOStatus&) override {
        calls.push_back("rebuild");
        return 1;
    }
    uint32_t TerminateRebuild(CMOStatus&) override {
        calls.push_back("terminate");
        return 1;
    }
    uint32_t Locate(uint32_t on, CMOStatus&) override {
        calls.push_back("locate " + std::to_string(on));
        locating = on == 1;
        return 1;
    }
    bool IsLocateActive(CMOStatus&) override { return locating; }
    StateCodeList GetAllowedStates(CMOStatus&) override { return allowed; }
    bool CheckPrivilegeSetState(CMOStatus&, uint32_t) override { return privileged; }
    bool CheckPrivilegeRebuild(CMOStatus&, uint32_t) override { return privileged; }
    bool CheckPrivilegeTerminateRebuild(CMOStatus&, uint32_t) override { return privileged; }
    bool StateChangeForcesInitialize(uint32_t, CMOStatus&) override { return forcesInitialize; }
    PhyDeviceList GetRebuildCompanions(CMOStatus&) override { return companions; }
    std::string GetSerialNumber(CMOStatus& status) override {
        if (serialFails) {
            status.SetError(std::make_unique<CMOErrorInfo>(MOCategory::kManagedObject, 0, "no"));
        }
        return fields_.serialNumber;
    }

    std::vector<std::string> calls;
    StateCodeList allowed;
    bool privileged = true;
    bool locating = false;
    bool forcesInitialize = false;
    PhyDeviceList companions;
    bool serialFails = false;
};

class RecordingSite : public CDeviceViewSite {
  public:
    void DeviceSelectionStarts() override { calls.push_back("select"); }
    void HighlightDeviceDisks(std::uint8_t channel, std::uint8_t target) override {
        calls.push_back("disks " + std::to_string(channel) + "," + std::to_string(target));
    }
    void SetStatusText(const QString& text) override { status = text; }
    std::string GetHostName() override { return host; }
    std::string GetControllerName() override { return "scsi0"; }
    QWidget* MenuOwner() override { return &owner; }

    std::vector<std::string> calls;
    QString status;
    std::string host = "hostA";
    QWidget owner;
};

// Registers the device view control for the test's lifetime in a registry of its own, and puts
// the registry before back afterwards. Without `withControl` the registry stays empty, so that
// the control cannot be created.
class RegisteredControl {
  public:
    explicit RegisteredControl(bool withControl = true) {
        if (const char* previous = std::getenv("TARVO_COMPONENT_REGISTRY")) {
            m_previous = previous;
        }
        char pattern[] = "/tmp/tarvo-devview-XXXXXX";
        m_dir = mkdtemp(pattern);
        setenv("TARVO_COMPONENT_REGISTRY", (m_dir + "/components.conf").c_str(), 1);
        if (!withControl) {
            return;
        }
        std::string error;
        EXPECT_EQ(component::CComponentLoader::RegisterLibrary(RACKMAP_LIBRARY_PATH, &error),
                  component::S_OK)
            << error;
    }
    ~RegisteredControl() {
        if (m_previous.empty()) {
            unsetenv("TARVO_COMPONENT_REGISTRY");
        } else {
            setenv("TARVO_COMPONENT_REGISTRY", m_previous.c_str(), 1);
        }
        std::filesystem::remove_all(m_dir);
    }
    RegisteredControl(const RegisteredControl&) = delete;
    RegisteredControl& operator=(const RegisteredControl&) = delete;
    const std::string& Dir() const { return m_dir; }

  private:
    std::string m_dir;
    std::string m_previous;
};

class DeviceViewFixture : public StorageFixture {
  protected:
    DeviceViewFixture() {
        controller.AddRef();  // the test's own count: the host's never ends it
        parent.resize(640, 240);
        EXPECT_TRUE(host.Create(QStringLiteral("devices"), QRect(0, 0, 620, 220), &parent,
                                CPhysicalViewCtrl::kMainViewControlId));
        host.SetSite(&site);
        host.SetPictureDirectories({QCoreApplication::applicationDirPath()});
    }

    TestDevice* Add(uint8_t channel, uint8_t target, uint32_t state, uint32_t blocks = 71679984,
                    uint8_t lun = 0) {
        auto device = std::make_unique<TestDevice>(nullptr, &controller);
        device->AddRef();  // the test's own count, as the controller's list holds one
        device->fields_.channel = channel;
        device->fields_.targetId = target;
        device->fields_.lun = lun;
        device->fields_.state = state;
        device->fields_.deviceType = kDeviceTypeDisk;
        device->fields_.capacity = blocks;
        device->fields_.blockSize = 512;
        device->fields_.vendorId = "VENDOR1";
        controller.physicalDevices_.push_back(device.get());
        owned.push_back(std::move(device));
        return owned.back().get();
    }
    // The shown component and the state of the bay.
    std::int32_t Shown(uint8_t channel, uint8_t target) {
        return host.GetItemStatus(CPhysicalViewCtrl::ItemId(channel, target));
    }
    std::int32_t Mark(uint8_t channel, uint8_t target) {
        return host.CRackmap::GetItemState(CPhysicalViewCtrl::ItemId(channel, target));
    }
    // A mouse event of the control over the bay, which shows `type`.
    void Event(int id, std::int32_t item, std::int32_t type, std::int32_t state = 0) {
        std::vector<component::CVariant> args = {
            component::CVariant::I4(item),  component::CVariant::I4(type),
            component::CVariant::I4(state), component::CVariant::I4(5),
            component::CVariant::I4(5),     component::CVariant::I2(0)};
        host.OnControlEvent(id, args);
    }

    RegisteredControl registered;
    gui::RecordingMessageBoxService boxes;
    RecordingSite site;
    QWidget parent;
    CPhysicalViewCtrl host;
    std::vector<std::unique_ptr<TestDevice>> owned;
};

// A wizard's device view as the control reports a left click on bay `item`: the item, the
// component it shows and its state.
inline void ClickBay(CWizardDeviceControl& view, int item) {
    std::vector<component::CVariant> args = {
        component::CVariant::I4(item),
        component::CVariant::I4(view.GetItemStatus(item)),
        component::CVariant::I4(view.CRackmap::GetItemState(item)),
        component::CVariant::I4(5),
        component::CVariant::I4(5),
        component::CVariant::I2(0)};
    view.OnControlEvent(rackmap::EVENT_LMOUSEBUTTON, args);
}
