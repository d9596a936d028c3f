// The picture files generated for the applet load in the control and hold what it expects.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <set>

#include "devview/RackmapCtrl.h"
#include "devview/RackmapWindow.h"

namespace {

// Lets a unique_ptr own a counted reference: the control must be given up through Release and not
// deleted.
struct Release {
    void operator()(CRackmapCtrl* c) const { c->Release(); }
};

// Packs a bay's item id with the channel from bit 8 up and the target in the low byte: channel 2,
// target 5 gives 0x10205. The target must stay below 256 or it would run into the channel.
std::uint32_t Bay(int channel, int target) {
    return 0x10000u | static_cast<std::uint32_t>(channel) << 8 | static_cast<std::uint32_t>(target);
}

TEST(Pictures, EveryFileHoldsItsBaysAndTheTenStateComponents) {
    for (int channels = 1; channels <= 4; ++channels) {
        for (const char* kind : {"smal", "wiz"}) {
            // Gives names such as d4chsmal.bpv. Without a folder in it, the name is looked up
            // beside the program and in the data folder.
            const QString name = QString("d%1ch%2.bpv").arg(channels).arg(kind);
            SCOPED_TRACE(name.toStdString());
            CDevicePicture picture;
            int errors = 0;
            picture.SetBitmapErrorHandler([&errors] { ++errors; });
            const QSize size = picture.LoadConfigurationFile(name);
            ASSERT_TRUE(picture.IsLoaded());
            EXPECT_EQ(errors, 0);
            if (QString(kind) == "smal") {
                // The main view's control is about 438 x 174 pixels: no scrolling there.
                EXPECT_LE(size.width(), 438);
                EXPECT_LE(size.height(), 174);
            }
            std::set<std::uint32_t> components;
            for (const PictureComponent& c : picture.UsedComponents()) {
                EXPECT_FALSE(c.frames.isNull());
                components.insert(c.id);
            }
            // All ten ids from 0x10000 to 0x10009 must be there; the check does not forbid others.
            for (std::uint32_t id = 0x10000; id <= 0x10009; ++id) {
                EXPECT_EQ(components.count(id), 1u) << std::hex << id;
            }
            // Sixteen bays for each channel and nothing else, so four channels make 64 items.
            EXPECT_EQ(picture.UsedItems().size(), static_cast<std::size_t>(channels * 16));
            for (int ch = 0; ch < channels; ++ch) {
                for (int t = 0; t < 16; ++t) {
                    EXPECT_EQ(picture.GetItemStatus(Bay(ch, t)), 0x10001) << ch << ":" << t;
                }
            }
            // Channels count from 0, so this is the first bay past the last channel.
            EXPECT_EQ(picture.GetItemStatus(Bay(channels, 0)), -1);
            // Bays do not overlap: the click on a bay's corner finds that bay.
            QImage canvas(size, QImage::Format_RGB32);
            QPainter painter(&canvas);
            // Drawn at its own size the picture starts at (0, 0), so the edges stored in the items
            // serve directly as points for the hit test.
            picture.Draw(painter, canvas.rect(), 0, 0);
            for (const PictureItem& item : picture.UsedItems()) {
                // The hit test answers the first item covering a point, so an earlier bay lying
                // over this corner would give its own id. Right and bottom edges are outside,
                // hence the - 1 below.
                EXPECT_EQ(picture.HitTest(item.left, item.top)->id, item.id);
                EXPECT_EQ(picture.HitTest(item.right - 1, item.bottom - 1)->id, item.id);
            }
        }
    }
}

// Every state has its own look, and a marked bay differs from an unmarked one.
TEST(Pictures, StatesAndMarksLookDistinct) {
    CDevicePicture picture;
    ASSERT_NE(picture.LoadConfigurationFile("d1chsmal.bpv"), QSize(1, 0));
    std::set<QRgb> bodies;
    for (const PictureComponent& c : picture.UsedComponents()) {
        // FrameOrigin finds a frame whether the frames lie side by side or one below the other, so
        // both layouts can be cut out the same way.
        const QImage frame0 = c.frames.copy(QRect(c.FrameOrigin(0), QSize(c.width, c.height)));
        const QImage frame1 = c.frames.copy(QRect(c.FrameOrigin(1), QSize(c.width, c.height)));
        EXPECT_NE(frame0, frame1) << std::hex << c.id;
        // One pixel just above the middle stands for the colour of the whole body. Ten different
        // values are needed, so two components sharing that colour fail the test even if they
        // differ elsewhere.
        bodies.insert(frame0.pixel(c.width / 2, c.height / 2 - 1));
    }
    EXPECT_EQ(bodies.size(), 10u);
}

// Draws d4chsmal.bpv as the main view shows it, with bays in several states, and saves it.
TEST(Pictures, ScreenshotOfTheFourChannelEnclosure) {
    std::unique_ptr<CRackmapCtrl, Release> control(new CRackmapCtrl);
    QWidget host;
    host.resize(438, 174);
    ASSERT_EQ(control->CreateControlWindow(&host, component::Rect{0, 0, 438, 174}, 1004),
              component::S_OK);
    host.show();
    // The window must be on display before the picture is set and grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    control->SetConfigurationFile("d4chsmal.bpv");
    ASSERT_NE(control->PictureSize(), QSize(1, 0));
    const struct {
        int channel, target, status, state;
    } bays[] = {
        {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 2, 0, 1}, {0, 3, 0, 0}, {0, 4, 5, 0},
        {0, 8, 3, 0}, {0, 9, 3, 0}, {1, 0, 0, 2}, {1, 1, 0, 2}, {1, 2, 4, 2},
        {1, 3, 2, 0}, {1, 6, 6, 0}, {2, 0, 7, 0}, {2, 1, 8, 0}, {2, 2, 9, 0},
        {2, 5, 0, 0}, {2, 6, 0, 0}, {3, 0, 3, 0}, {3, 1, 3, 1}, {3, 15, 5, 0},
    };
    for (const auto& b : bays) {
        // The table holds only the low digit of the component: the row {1, 2, 4, 2} sets item
        // 0x10102 to component 0x10004 in state 2. Bays not listed keep the file's default,
        // 0x10001.
        control->SetComponent(static_cast<std::int32_t>(Bay(b.channel, b.target)),
                              0x10000 | b.status, b.state);
    }
    // The grab renders the widget itself and does not copy the screen, so it works without a
    // display.
    const QImage shot = control->Window()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 0)) << "the sunken frame";
    // mkpath also succeeds when the folder is already there, so repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(TARVO_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QString(TARVO_SCREENSHOT_DIR) + "/devview-d4chsmal.png"));
}

}  // namespace
