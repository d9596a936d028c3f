/*
 * Builds small picture files, loads them through CDevicePicture and checks the tables, the drawn
 * pixels and the hit tests against them. The default builder makes a 40 x 20 picture with
 * components 0x10000 and 0x10001 and items 0x10000 and 0x10100; a test changes what it needs
 * before writing the file. A load answers the picture's size, or QSize(1, 0) when it fails. Tests
 * draw before they ask for the origin or a hit, and the tests of failed loads first load a good
 * file, so that there is something to be cleared.
 */
#include "devview/DevicePicture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>

#include "PictureFileBuilder.h"

namespace {

using B = PictureFileBuilder;

// Each test gets its own folder, picture and count of error reports. The handler may capture the
// fixture because the picture holding it is a member and dies with it.
class DevicePictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        picture_.SetBitmapErrorHandler([this] { ++errors_; });
    }
    // Writes the built file and answers its full path. A second call with the same name replaces
    // the first file, so a test that needs two files at once must name them.
    QString Write(const B& b, const QString& name = "p.bpv") {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(b.WriteTo(path));
        return path;
    }
    // Draws into a white canvas and answers it.
    QImage Render(int w, int h, int hOffset = 0, int vOffset = 0) {
        // The canvas starts white, so a pixel that is still white where the picture has another
        // colour shows that nothing was drawn there.
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        picture_.Draw(painter, image.rect(), hOffset, vOffset);
        return image;
    }

    QTemporaryDir dir_;
    CDevicePicture picture_;
    int errors_ = 0;
};

TEST_F(DevicePictureTest, LoadsTablesAndDrawsFramesByState) {
    B b;
    // The arguments are the item's id, its x and y in the picture and its default component. With
    // the builder's own two items this makes the three counted below.
    b.items.push_back(B::Item(0x10200, 20, 2, 0x10001));
    EXPECT_EQ(picture_.LoadConfigurationFile(Write(b)), QSize(40, 20));
    EXPECT_EQ(errors_, 0);
    ASSERT_TRUE(picture_.IsLoaded());
    EXPECT_EQ(picture_.UsedComponents().size(), 2u);
    EXPECT_EQ(picture_.UsedItems().size(), 3u);
    EXPECT_EQ(picture_.GetItemStatus(0x10200), 0x10001);
    EXPECT_EQ(picture_.GetItemState(0x10200), 0);

    // Centred in 60 x 40: origin (10, 10). Item 0x10000 shows red frame 0 at (12, 12).
    QImage img = Render(60, 40);
    // The margins are halved: (60 - 40) / 2 = 10 and (40 - 20) / 2 = 10.
    EXPECT_EQ(picture_.DrawOrigin(), QPoint(10, 10));
    EXPECT_EQ(img.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(12, 12), qRgb(255, 0, 0));
    // The item is 6 x 5 pixels, so from (12, 12) its last pixel is (17, 16), and x = 18 is the
    // first column outside.
    EXPECT_EQ(img.pixel(17, 16), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(18, 12), qRgb(255, 255, 255));
    // The stacked component: frame 0 blue, frame 1 from the rows below it, red.
    EXPECT_EQ(img.pixel(30, 12), qRgb(0, 0, 255));
    // State 1 selects the second frame. The item lies at x = 20 in the picture, which is 30 on the
    // canvas.
    picture_.SetComponent(0x10200, 0x10001, 1);
    // The state need not be the number of an existing frame: 5 is accepted and shows the same
    // green as frame 1.
    picture_.SetComponent(0x10000, 0x10000, 5);
    img = Render(60, 40);
    EXPECT_EQ(img.pixel(30, 12), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(12, 12), qRgb(0, 255, 0));  // side by side: frame 1 to the right
}

TEST_F(DevicePictureTest, SetComponentLeavesUnknownIdsAlone) {
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(B())), QSize(40, 20));
    picture_.SetComponent(0x10000, 0x10001, 3);
    // An unknown component refuses the whole call: the state stays 3 and does not become the 0
    // passed along with it.
    picture_.SetComponent(0x10000, 0x12345, 0);  // no such component: nothing changes
    EXPECT_EQ(picture_.GetItemStatus(0x10000), 0x10001);
    EXPECT_EQ(picture_.GetItemState(0x10000), 3);
    // An unknown item is not added to the table, so asking for it afterwards still gives -1.
    picture_.SetComponent(0x99999, 0x10000, 1);
    EXPECT_EQ(picture_.GetItemStatus(0x99999), -1);
    EXPECT_EQ(picture_.GetItemState(0x99999), -1);
    EXPECT_EQ(picture_.FindComponent(0x12345), -1);

    picture_.ResetItems();
    // The reset puts back the default component named in the file, here 0x10000.
    EXPECT_EQ(picture_.GetItemStatus(0x10000), 0x10000);
    EXPECT_EQ(picture_.GetItemState(0x10000), 3) << "reset keeps states";
}

TEST_F(DevicePictureTest, ReloadKeepsKnownItemsAndHidesAbsentOnes) {
    B first;
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(first, "a.bpv")), QSize(40, 20));
    picture_.SetComponent(0x10100, 0x10001, 1);
    B second;
    // The second file moves 0x10100, adds 0x10300 with the hidden flag set and leaves 0x10000 out.
    second.items = {B::Item(0x10100, 4, 6, 0x10000), B::Item(0x10300, 2, 12, 0x10000, 1)};
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(second, "b.bpv")), QSize(40, 20));
    // Items are gathered over both loads: 0x10000 and 0x10100 from the first file, 0x10300 from
    // the second. An item the new file lacks is kept but hidden.
    ASSERT_EQ(picture_.UsedItems().size(), 3u);
    for (const PictureItem& item : picture_.UsedItems()) {
        if (item.id == 0x10100) {
            EXPECT_FALSE(item.Hidden());
            EXPECT_EQ(item.state, 1);
            // The component set before the reload wins over the default 0x10000 in the second
            // file, just as state 1 is kept.
            EXPECT_EQ(picture_.GetItemComponent(item).id, 0x10001u);
            EXPECT_EQ(item.x, 4);
            // Position comes from the new file, unlike component and state: 4 + 6 = 10, the first
            // column past the item.
            EXPECT_EQ(item.right, 10);
        } else {
            EXPECT_TRUE(item.Hidden()) << std::hex << item.id;  // absent, or hidden by its record
        }
    }
}

TEST_F(DevicePictureTest, HiddenItemIsNotDrawnButIsHit) {
    B b;
    b.items = {B::Item(0x10000, 2, 2, 0x10000, 1)};
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(b)), QSize(40, 20));
    // The canvas is as large as the picture, so the origin is (0, 0) and canvas and picture
    // coordinates agree in the hits below.
    QImage img = Render(40, 20);
    EXPECT_EQ(img.pixel(3, 3), qRgb(255, 255, 255));
    const PictureItem* hit = picture_.HitTest(2, 2);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->id, 0x10000u);
    EXPECT_EQ(picture_.HitTest(8, 2), nullptr) << "right edge is outside";
    // The last pixel inside: 2 + 6 - 1 = 7 across and 2 + 5 - 1 = 6 down.
    EXPECT_EQ(picture_.HitTest(7, 6)->id, 0x10000u);
    EXPECT_EQ(picture_.HitTest(7, 7), nullptr) << "bottom edge is outside";
}

TEST_F(DevicePictureTest, OverlappingItemsFirstIsHitLastIsOnTop) {
    B b;
    // Both items cover (5, 3). Drawing goes through the list in order, so the later item paints
    // over the earlier one, while the hit test stops at the first match. The item seen there is
    // thus not the item reported.
    b.items = {B::Item(0x10000, 2, 2, 0x10000), B::Item(0x10001, 4, 2, 0x10001)};
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(b)), QSize(40, 20));
    QImage img = Render(40, 20);
    EXPECT_EQ(img.pixel(5, 3), qRgb(0, 0, 255));
    EXPECT_EQ(picture_.HitTest(5, 3)->id, 0x10000u);
}

TEST_F(DevicePictureTest, ColourCountZeroMeansAFullPalette) {
    B b;
    b.colourCount = 0;
    // Only the added entries become grey; the builder's own colours keep their places at the
    // front. The table must really hold 256 entries, since a count of 0 makes the loader read that
    // many.
    b.colours.resize(256, 0x808080);
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(b)), QSize(40, 20));
    const std::vector<std::uint8_t> bytes = picture_.PaletteBytes();
    // The palette takes 4 bytes for each colour and 8 more. Bytes 2 and 3 hold the count, low byte
    // first, so 0x00 and 0x01 make 256.
    ASSERT_EQ(bytes.size(), 4u * 256 + 8);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x03);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x01);
}

TEST_F(DevicePictureTest, MissingFileLoadsNothingWithoutAnErrorBox) {
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(B())), QSize(40, 20));
    // A file that cannot be found gives the same QSize(1, 0) as a broken one but does not call the
    // error handler. An empty path behaves alike.
    EXPECT_EQ(picture_.LoadConfigurationFile(dir_.filePath("missing.bpv")), QSize(1, 0));
    EXPECT_EQ(picture_.LoadConfigurationFile(QString()), QSize(1, 0));
    EXPECT_EQ(errors_, 0);
    EXPECT_FALSE(picture_.IsLoaded());
    for (const PictureItem& item : picture_.UsedItems()) {
        // The failed load keeps the items in the table and only marks them hidden.
        EXPECT_TRUE(item.Hidden());
    }
    EXPECT_EQ(Render(40, 20).pixel(0, 0), qRgb(255, 255, 255)) << "nothing is drawn";
    // A hidden item is still hit while a picture is loaded; with no picture there is no hit at
    // all.
    EXPECT_EQ(picture_.HitTest(3, 3), nullptr);
    picture_.SetComponent(0x10000, 0x10001, 1);
    EXPECT_EQ(picture_.GetItemStatus(0x10000), 0x10000) << "no changes without a picture";
}

// Every broken file fails cleanly: the error box once, no picture, nothing drawn.
TEST_F(DevicePictureTest, MalformedFilesFailCleanly) {
    // Each case spoils one thing in a fresh default file. 512 bytes of header and five records of
    // 16 bytes stand before the bitmap. So 512 + 16 * 3 + 8 = 568 cuts the fourth record in half,
    // and 512 + 16 * 5 + 30 = 622 ends inside the 54 bytes of bitmap headers.
    const struct {
        const char* name;
        std::function<void(B&)> breakIt;
    } cases[] = {
        {"zero components", [](B& b) { b.countN = 0; }},
        {"huge component count", [](B& b) { b.countN = 0xFFFFFFFF; }},
        {"huge item count", [](B& b) { b.countM = 0x10000000; }},
        {"short header", [](B& b) { b.truncateTo = 300; }},
        {"records cut short", [](B& b) { b.truncateTo = 512 + 16 * 3 + 8; }},
        {"bitmap header cut short", [](B& b) { b.truncateTo = 512 + 16 * 5 + 30; }},
        {"not a bitmap", [](B& b) { b.bitmapType = 0x4141; }},
        {"4-bit bitmap", [](B& b) { b.bitCount = 4; }},
        {"24-bit bitmap", [](B& b) { b.bitCount = 24; }},
        {"compressed bitmap", [](B& b) { b.compression = 1; }},
        {"too many colours", [](B& b) { b.colourCount = 257; }},
        {"colour table past the end",
         [](B& b) {
             // 256 colours of 4 bytes need 1024 bytes, but the file ends 600 bytes into the table.
             b.colourCount = 256;
             b.truncateTo = 512 + 16 * 5 + 54 + 600;
         }},
        {"short pixel data", [](B& b) { b.truncateTo = b.Build().size() - 1; }},
        {"image size past the end", [](B& b) { b.imageSize = 100000; }},
        {"image size below the rows", [](B& b) { b.imageSize = 40; }},
        {"negative height", [](B& b) { b.negativeHeight = true; }},
        {"picture outside the bitmap", [](B& b) { b.picture.w = 41; }},
        {"component outside the bitmap", [](B& b) { b.components[0].x = 30; }},
        {"stacked component outside", [](B& b) { b.components[1].y = 23; }},
        {"unknown default component",
         [](B& b) { b.items.push_back(B::Item(0x10300, 2, 2, 0x10005)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new picture for each case, so no case inherits the items or the error count of the one
        // before.
        CDevicePicture picture;
        int errors = 0;
        picture.SetBitmapErrorHandler([&errors] { ++errors; });
        ASSERT_EQ(picture.LoadConfigurationFile(Write(B(), "good.bpv")), QSize(40, 20));
        B b;
        c.breakIt(b);
        EXPECT_EQ(picture.LoadConfigurationFile(Write(b, "bad.bpv")), QSize(1, 0));
        EXPECT_EQ(errors, 1);
        EXPECT_FALSE(picture.IsLoaded());
        // With no colours left only the 8 fixed bytes of the palette remain.
        EXPECT_EQ(picture.PaletteBytes().size(), 8u);
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        picture.Draw(painter, image.rect(), 0, 0);
        // Ends painting before the image is read.
        painter.end();
        // The good picture loaded first would have put its black corner here and a red item at
        // (12, 12), so white shows that it was dropped.
        EXPECT_EQ(image.pixel(10, 10), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(12, 12), qRgb(255, 255, 255));
        for (const PictureItem& item : picture.UsedItems()) {
            EXPECT_TRUE(item.Hidden());
        }
    }
}

TEST_F(DevicePictureTest, PixelsPastTheColourTableAreBlack) {
    B b;
    b.colours.resize(3);  // index 3 (blue) and 4 (black) now have no colour
    // Fills all but the border with index 3. The tested point (20, 10) lies in that area and
    // outside both items, so its colour comes from the missing table entry alone.
    b.Rect(1, 1, 38, 18, 3);
    ASSERT_EQ(picture_.LoadConfigurationFile(Write(b)), QSize(40, 20));
    EXPECT_EQ(Render(40, 20).pixel(20, 10), qRgb(0, 0, 0));
}

TEST_F(DevicePictureTest, RelativePathsResolveOnlyBesideTheProgramAndTheDataFolder) {
    const QString program = CDevicePicture::ProgramDir();
    const QString data = CDevicePicture::DataDir();
    // The program's folder is tried before the data folder.
    EXPECT_EQ(CDevicePicture::Candidates("d1chsmal.bpv"),
              QStringList({program + "/d1chsmal.bpv", data + "/d1chsmal.bpv"}));
    // A full path is tried as given first, then its bare file name in the two folders.
    EXPECT_EQ(CDevicePicture::Candidates("/no/such/dir/d1chsmal.bpv"),
              QStringList({"/no/such/dir/d1chsmal.bpv", program + "/d1chsmal.bpv",
                           data + "/d1chsmal.bpv"}));
    EXPECT_TRUE(CDevicePicture::Candidates("").isEmpty());

    // The generated pictures lie beside the test programs.
    char cwd[4096];
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // results are checked.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().toLocal8Bit().constData()), 0);
    Write(B(), "d1chsmal.bpv");  // a decoy in the current folder is never used
    const QSize size = picture_.LoadConfigurationFile("d1chsmal.bpv");
    const QSize byName = picture_.LoadConfigurationFile("/no/such/dir/d1chsmal.bpv");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_NE(size, QSize(1, 0));
    // The decoy is 40 x 20, so any other size that is not the failure value shows that the
    // generated file was loaded.
    EXPECT_NE(size, QSize(40, 20));
    EXPECT_EQ(byName, size);
}

}  // namespace
