// A host of the device view control that knows it only by class id: the control's library is
// registered in a private registry, created through the loader, called by dispatch id and
// watched through an event sink. This program does not link the control.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <filesystem>

#include "../EventRecorder.h"
#include "devview/RackmapIds.h"
#include "platform/component/ComponentLoader.h"

using namespace component;

namespace {

// Gives each test a registry file in a temporary folder of its own, so what one test registers is
// neither seen by the next nor left behind on disk.
class RackmapHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvo-host-XXXXXX";
        // mkdtemp writes the generated name over the X characters, so the template has to be a
        // writable array rather than a string literal.
        dir_ = mkdtemp(tmpl);
        setenv("TARVO_COMPONENT_REGISTRY", (dir_ + "/components.conf").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVO_COMPONENT_REGISTRY");
        std::filesystem::remove_all(dir_);
    }
    // Calls a method by dispatch id and converts its answer to a number. The start value -2 keeps
    // an answer that could not be converted apart from -1, which the control gives for an item it
    // does not know.
    static std::int32_t Call(IDispatch* d, DISPID id, std::vector<CVariant> args) {
        CVariant result;
        EXPECT_EQ(d->Invoke(id, DISPATCH_METHOD, args, &result), S_OK) << id;
        std::int32_t v = -2;
        result.ToI4(&v);
        return v;
    }

    std::string dir_;
};

TEST_F(RackmapHostTest, CreatesTheControlByClassIdAndReceivesItsEvents) {
    std::string error;
    ASSERT_EQ(CComponentLoader::RegisterLibrary(RACKMAP_LIBRARY_PATH, &error), S_OK) << error;
    CClassRegistry registry;
    ASSERT_TRUE(registry.Load(CClassRegistry::UserFile(), &error)) << error;
    ASSERT_NE(registry.Find("typelib", rackmap::kLibraryId), nullptr);
    EXPECT_EQ(registry.FindClass(rackmap::kControlClassId)->Get("ProgID"), rackmap::kControlProgId);
    EXPECT_EQ(registry.FindClass(rackmap::kPropPageProgId)->Get("Name"), "Rackmap Property Page");

    void* p = nullptr;
    // The pointer comes back untyped, and the cast below is right only because IID_IControl is the
    // interface asked for here.
    ASSERT_EQ(CComponentLoader::CreateInstance(rackmap::kControlClassId, IID_IControl, &p, &error),
              S_OK)
        << error;
    auto* control = static_cast<IControl*>(p);
    QWidget host;
    host.resize(500, 200);
    ASSERT_EQ(control->CreateControlWindow(&host, Rect{10, 10, 460, 190}, 1004), S_OK);
    host.show();
    auto* window = static_cast<QWidget*>(control->GetWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->parentWidget(), &host);
    EventRecorder sink;
    ASSERT_EQ(control->Advise(&sink), S_OK);

    CVariant path[] = {CVariant::String("d4chsmal.bpv")};
    ASSERT_EQ(
        control->Invoke(rackmap::DISPID_CONFIGURATIONFILE, DISPATCH_PROPERTYPUT, path, nullptr),
        S_OK);
    // The shift binds tighter than the or, so this is 0x10000 | 0x200 | 5 = 0x10205.
    const std::int32_t bay = 0x10000 | 2 << 8 | 5;  // channel 2, target 5
    EXPECT_EQ(Call(control, rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(bay)}), 0x10001);
    Call(control, rackmap::DISPID_SETCOMPONENT,
         {CVariant::I4(bay), CVariant::I4(0x10002), CVariant::I4(1)});
    EXPECT_EQ(Call(control, rackmap::DISPID_GETITEMSTATUS, {CVariant::I4(bay)}), 0x10002);
    EXPECT_EQ(Call(control, rackmap::DISPID_GETITEMSTATE, {CVariant::I4(bay)}), 1);
    // The four-channel picture has no channel 7, so the item is unknown and its state is -1.
    EXPECT_EQ(Call(control, rackmap::DISPID_GETITEMSTATE, {CVariant::I4(0x10000 | 7 << 8)}), -1);

    // Find the bay on screen by asking the control what lies under each point.
    QWidget* viewport = window->findChild<QWidget*>("qt_scrollarea_viewport");
    // Qt gives the viewport of each scroll area this object name, so the host finds it without
    // knowing the window's class.
    ASSERT_NE(viewport, nullptr);
    QPoint at(-1, -1);
    for (int y = 0; y < viewport->height() && at.x() < 0; ++y) {
        for (int x = 0; x < viewport->width() && at.x() < 0; x += 2) {
            // Cleared before each move, so the last event can only belong to the point being
            // tried. Both loops end as soon as a point is found.
            sink.events.clear();
            QTest::mouseMove(viewport, QPoint(x, y));
            if (!sink.events.empty() && sink.events.back().Long(0) == bay) {
                at = QPoint(x, y);
            }
        }
    }
    ASSERT_GE(at.x(), 0) << "the bay was never under the pointer";
    sink.events.clear();
    QTest::mouseClick(viewport, Qt::RightButton, Qt::ControlModifier, at);
    ASSERT_EQ(sink.Clicks().size(), 1u);
    const EventRecorder::Event e = sink.Clicks()[0];
    EXPECT_EQ(e.id, rackmap::EVENT_RMOUSEBUTTON);
    EXPECT_EQ(e.Long(0), bay);
    EXPECT_EQ(e.Long(1), 0x10002);
    EXPECT_EQ(e.Long(2), 1);
    // Arguments 3 and 4 are the click's place in viewport coordinates, the same ones the scan
    // used.
    EXPECT_EQ(QPoint(e.Long(3), e.Long(4)), at);
    EXPECT_EQ(e.args.at(5).Type(), VT_I2);
    EXPECT_EQ(e.Long(5), MK_CONTROL);

    EXPECT_EQ(control->Unadvise(&sink), S_OK);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
    // The sink still holds the first click, so a count of 1 means that nothing was added.
    EXPECT_EQ(sink.Clicks().size(), 1u) << "an unadvised sink hears nothing";
    control->Release();
    QApplication::processEvents();  // the window goes after the control

    ASSERT_EQ(CComponentLoader::UnregisterLibrary(RACKMAP_LIBRARY_PATH, &error), S_OK) << error;
    // The class id served to create the control earlier; here the program id is tried, so
    // unregistering must have removed that name too.
    EXPECT_EQ(CComponentLoader::CreateInstance(rackmap::kControlProgId, IID_IControl, &p, &error),
              REGDB_E_CLASSNOTREG);
    // RTLD_NOLOAD answers a handle only if the library is already in the process. The question
    // therefore goes to the copy that served the control, and not to a newly loaded one that never
    // made an object.
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(
        dlsym(dlopen(RACKMAP_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD), kDllCanUnloadNow));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
