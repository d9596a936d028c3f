/*
 * Checks how bitmaps are cut into image lists and how device and virtual disk states are mapped to
 * positions in them. The first tests use small painted strips to fix the rules of gui::ImageList:
 * numbering, masks, tinting and refusal. The others turn to the applet's own lists, which exist
 * while a CGuiImageLists is alive or are made again on demand, and compare their sizes with the
 * index tables. The last test loads the compiled bitmaps with their masks, since a bitmap of the
 * wrong size would shift or lose images.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "applet/BitmapIds.h"
#include "applet/GuiImageLists.h"
#include "applet/gui/ImageList.h"
#include "applet/gui/Resources.h"

namespace {

// A strip of three 4x4 images (red, green, blue) whose mask leaves the left column clear.
void MakeStrip(QImage& bitmap, QImage& mask) {
    bitmap = QImage(12, 4, QImage::Format_RGB32);
    mask = QImage(12, 4, QImage::Format_RGB32);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                bitmap.setPixelColor(i * 4 + x, y, colours[i]);
                // White in the mask means transparent and black means opaque. Image i starts at
                // column 4 * i, so the clear columns of the strip are 0, 4 and 8.
                mask.setPixelColor(i * 4 + x, y, x == 0 ? Qt::white : Qt::black);
            }
        }
    }
}

}  // namespace

TEST(ImageList, CutsAStripAndItsMask) {
    QImage bitmap, mask;
    MakeStrip(bitmap, mask);
    gui::ImageList list(QSize(4, 4));
    // Add returns the index of the first image it appended. The strip of 12 by 4 gives three
    // images, so the first call returns 0 and the second returns 3.
    EXPECT_EQ(list.Add(bitmap, mask), 0);
    ASSERT_EQ(list.Count(), 3);
    const QImage green = list.Pixmap(1).toImage();
    // Column 0 of the image is clear through the mask; the pixel at 2, 2 is opaque and keeps the
    // colour of the strip.
    EXPECT_EQ(green.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(green.pixelColor(2, 2), QColor(Qt::green));
    EXPECT_EQ(list.Add(bitmap, mask), 3);
    EXPECT_EQ(list.Count(), 6);
}

TEST(ImageList, NullPastTheEnd) {
    QImage bitmap, mask;
    MakeStrip(bitmap, mask);
    gui::ImageList list(QSize(4, 4));
    list.Add(bitmap, mask);
    // Three images make 0 to 2 the valid range. An index on either side of it gives a null icon or
    // pixmap, so callers may pass -1 for no image.
    EXPECT_FALSE(list.Icon(2).isNull());
    EXPECT_TRUE(list.Icon(3).isNull());
    EXPECT_TRUE(list.Icon(-1).isNull());
    EXPECT_TRUE(list.Pixmap(3).isNull());
}

TEST(ImageList, RefusesBitmapsThatDoNotFit) {
    QImage bitmap, mask;
    MakeStrip(bitmap, mask);
    gui::ImageList list(QSize(5, 4));
    // Twelve columns do not divide into images five wide, so nothing is cut and -1 is returned.
    EXPECT_EQ(list.Add(bitmap, mask), -1);
    gui::ImageList other(QSize(4, 4));
    // The mask has 8 columns against the bitmap's 12. A refused bitmap adds nothing, not even the
    // images the mask would cover, as the count of 0 below shows.
    EXPECT_EQ(other.Add(bitmap, mask.copy(0, 0, 8, 4)), -1);
    EXPECT_EQ(other.Add(QImage(), QImage()), -1);
    EXPECT_EQ(other.Count(), 0);
}

TEST(ImageList, SelectedImageIsTintedAndKeepsItsTransparency) {
    QImage bitmap, mask;
    MakeStrip(bitmap, mask);
    gui::ImageList list(QSize(4, 4));
    list.Add(bitmap, mask);
    const QImage normal = list.Pixmap(0).toImage();
    const QImage selected = list.Pixmap(0, true).toImage();
    EXPECT_NE(selected.pixelColor(2, 2), normal.pixelColor(2, 2));
    // The tint applies to visible pixels only; it must not fill the part that the mask cleared.
    EXPECT_EQ(selected.pixelColor(0, 0).alpha(), 0);
}

TEST(ImageList, ReadsRowsOfATallerBitmap) {
    QImage bitmap(8, 8, QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    // Images are numbered row by row. The bitmap holds two per row, so the pixel at row 4 belongs
    // to image row 4 / 4 = 1, column 0, which is index 1 * 2 + 0 = 2.
    bitmap.setPixelColor(0, 4, Qt::black);  // image 2 (row 1, column 0)
    gui::ImageList list(QSize(4, 4));
    // A null mask is accepted with a valid bitmap and leaves the images opaque.
    list.Add(bitmap, QImage());
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Pixmap(2).toImage().pixelColor(0, 0), QColor(Qt::black));
}

TEST(GuiImageLists, CompiledListsHoldEveryIndexTheTablesGive) {
    CGuiImageLists owner;
    // The small lists come as pointers that are dereferenced below, so a null one has to end the
    // test here.
    ASSERT_NE(GetVirtualDiskSmallImageList(), nullptr);
    ASSERT_NE(GetDeviceSmallImageList(), nullptr);
    EXPECT_EQ(GetVirtualDiskLargeImageList().Count(), 56);
    EXPECT_GE(GetVirtualDiskSmallImageList()->Count(), 12);
    EXPECT_GE(GetDeviceSmallImageList()->Count(), 7);
    EXPECT_GE(GetDeviceLargeImageList().Count(), 15);
    for (int state = 0; state <= 11; ++state) {
        EXPECT_FALSE(GetDeviceIcon(state).isNull()) << state;
        EXPECT_FALSE(GetVirtualDiskIcon(state, 5).isNull()) << state;
        // An index from the table must stay below the length of its list, or the state would be
        // drawn without an icon.
        EXPECT_LT(GetDeviceSmallIconIndex(state), GetDeviceSmallImageList()->Count());
        EXPECT_LT(GetVirtualDiskSmallIconIndex(state), GetVirtualDiskSmallImageList()->Count());
    }
}

TEST(GuiImageLists, IconIndexTables) {
    EXPECT_EQ(GetVirtualDiskIconIndex(3, 5), 11);      // reconstructing RAID 5
    EXPECT_EQ(GetVirtualDiskIconIndex(1, 0x101), 50);  // reduced RAID 0+1
    EXPECT_EQ(GetVirtualDiskIconIndex(2, 0xF000), 4);
    EXPECT_EQ(GetVirtualDiskIconIndex(7, 0x105), 23);
    EXPECT_EQ(GetVirtualDiskIconIndex(6, 0), 24);  // migrating shows the failed row
    // A type without an icon of its own gives -1, and the icon getter turns such a case into a
    // null icon.
    EXPECT_EQ(GetVirtualDiskIconIndex(2, 2), -1);  // no icon of its own
    EXPECT_TRUE(GetVirtualDiskIcon(2, 0x200).isNull());

    EXPECT_EQ(GetDeviceIconIndex(9), 3);  // formatting
    EXPECT_EQ(GetDeviceSmallIconIndex(9), 3);
    // The large and small lists are ordered differently: state 8 is 14 in one and 5 in the other,
    // while state 9 happens to be 3 in both. An index from one table must not be used with the
    // other list.
    EXPECT_EQ(GetDeviceIconIndex(8), 14);
    EXPECT_EQ(GetDeviceSmallIconIndex(8), 5);
    EXPECT_EQ(GetDeviceIconIndex(2), 6);
    EXPECT_EQ(GetDeviceSmallIconIndex(0), 6);
    EXPECT_EQ(GetVirtualDiskSmallIconIndex(4), 11);
    EXPECT_EQ(GetVirtualDiskSmallIconIndex(0), 3);
}

TEST(GuiImageLists, ListsAreMadeAgainAfterTheOwnerIsGone) {
    auto owner = std::make_unique<CGuiImageLists>();
    const int count = GetDeviceLargeImageList().Count();
    // Destroys the owner while the getters may still be called. The next call has to build the
    // lists again with the same number of images, not return what the owner held.
    owner.reset();
    EXPECT_EQ(GetDeviceLargeImageList().Count(), count);
    EXPECT_NE(GetVirtualDiskSmallImageList(), nullptr);
    EXPECT_FALSE(GetDeviceIcon(4).isNull());
}

TEST(Resources, EveryBitmapHasItsMaskAndEveryIconLoads) {
    const struct {
        int bitmap;
        int mask;  // 0: the bitmap's own "_mask" file
        QSize image;
        int images;
    } bitmaps[] = {
        {IDB_TOOLBAR, 0, {16, 15}, 3},
        {IDB_VIRTUAL_DISK_LEGEND, IDB_VIRTUAL_DISK_LEGEND_MASK, {32, 32}, 7},
        {IDB_VIRTUAL_DISK_LARGE, IDB_VIRTUAL_DISK_LARGE_MASK, {32, 32}, 56},
        {IDB_VIRTUAL_DISK_SMALL, IDB_VIRTUAL_DISK_SMALL_MASK, {16, 16}, 12},
        {IDB_CONTROLLER, IDB_CONTROLLER_MASK, {32, 32}, 5},
        {IDB_CONNECTION_LIGHTS, IDB_CONNECTION_LIGHTS_MASK, {32, 32}, 13},
        {IDB_DEVICE_SMALL, IDB_DEVICE_SMALL_MASK, {16, 16}, 7},
        {IDB_DEVICE_LARGE, IDB_DEVICE_LARGE_MASK, {32, 32}, 15},
        {IDB_WARNING, IDB_WARNING_MASK, {32, 32}, 1},
        {IDB_PASSWORD_FAIL, IDB_PASSWORD_FAIL_MASK, {32, 32}, 1},
    };
    for (const auto& b : bitmaps) {
        SCOPED_TRACE(b.bitmap);
        const QImage mask =
            b.mask != 0 ? gui::LoadBitmapResource(b.mask) : gui::LoadBitmapMaskResource(b.bitmap);
        gui::ImageList list(b.image);
        // A result of 0 shows that the bitmap divides into images of this size and that the mask
        // matches it. The count then catches a strip with too few or too many images.
        EXPECT_EQ(list.Add(gui::LoadBitmapResource(b.bitmap), mask), 0);
        EXPECT_EQ(list.Count(), b.images);
    }
    for (int icon : {IDI_APPLET, IDI_VIRTUAL_DISK_UNINITIALIZED, IDI_VIRTUAL_DISK_INITIALIZED}) {
        EXPECT_FALSE(gui::LoadIconResource(icon).isNull()) << icon;
    }
    // An unknown identifier gives a null icon or bitmap, which the caller can test for.
    EXPECT_TRUE(gui::LoadIconResource(9999).isNull());
    EXPECT_TRUE(gui::LoadBitmapResource(9999).isNull());
}
