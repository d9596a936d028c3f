/*
 * Keeps four icon lists in one process-wide store and maps state and RAID codes to positions in
 * them. The getters fill a slot of ProcessLists() on first use, through SmallList or LargeList,
 * and later calls return the same list. The index functions are pure switches that touch no list;
 * GetVirtualDiskIcon and GetDeviceIcon join the two. Destroying a CGuiImageLists empties the
 * store, which ends the life of each list handed out before.
 */
#include "applet/GuiImageLists.h"

#include <memory>

#include "applet/BitmapIds.h"
#include "applet/gui/Resources.h"

namespace {

struct Lists {
    std::unique_ptr<gui::ImageList> virtualDiskSmall;
    std::unique_ptr<gui::ImageList> deviceSmall;
    std::unique_ptr<gui::ImageList> virtualDiskLarge;
    std::unique_ptr<gui::ImageList> deviceLarge;
};

// The function-local static is built on the first call and shared by all callers, whichever
// CGuiImageLists object exists.
Lists& ProcessLists() {
    static Lists lists;
    return lists;
}

std::unique_ptr<gui::ImageList> MakeList(int size, int bitmapId, int maskId) {
    auto list = std::make_unique<gui::ImageList>(QSize(size, size));
    list->Add(gui::LoadBitmapResource(bitmapId), gui::LoadBitmapResource(maskId));
    return list;
}

// A small list that holds no image is not kept, so that the next use tries again.
gui::ImageList* SmallList(std::unique_ptr<gui::ImageList>& slot, int bitmapId, int maskId) {
    if (!slot) {
        std::unique_ptr<gui::ImageList> list = MakeList(16, bitmapId, maskId);
        if (list->Count() == 0) {
            return nullptr;
        }
        slot = std::move(list);
    }
    return slot.get();
}

// Unlike SmallList this keeps a list without images, so there is always an object to refer to; the
// bitmaps are not loaded again until the slot has been reset.
gui::ImageList& LargeList(std::unique_ptr<gui::ImageList>& slot, int bitmapId, int maskId) {
    if (!slot) {
        slot = MakeList(32, bitmapId, maskId);
    }
    return *slot;
}

// Gives the index of the first icon in a state's row, already multiplied by the 8 columns: state 5
// gives 32, the start of row 4.
int VirtualDiskRow(int state) {
    switch (state) {
        case 2:  // good
            return 0;
        case 3:  // reconstructing
            return 8;
        case 7:  // uninitialized
            return 16;
        case 5:  // initializing
            return 32;
        case 4:  // parity check
            return 40;
        case 1:  // reduced
            return 48;
        default:  // failed, migrating, unknown
            return 24;
    }
}

// Position of a RAID level within a row. The order is that of the bitmap and not numeric: level 5
// is column 3, but level 3 is column 6.
int RaidColumn(int raidLevel) {
    switch (raidLevel) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 0x101:
            return 2;
        case 5:
            return 3;
        case 0xF000:
            return 4;
        case 0x103:
            return 5;
        case 3:
            return 6;
        case 0x105:
            return 7;
        default:
            return -1;
    }
}

}  // namespace

// Pointers and references obtained from the getters dangle after this, so callers should fetch a
// list again and not store it beyond the owner's life.
CGuiImageLists::~CGuiImageLists() {
    Lists& lists = ProcessLists();
    lists.virtualDiskSmall.reset();
    lists.deviceSmall.reset();
    lists.virtualDiskLarge.reset();
    lists.deviceLarge.reset();
}

gui::ImageList* GetVirtualDiskSmallImageList() {
    return SmallList(ProcessLists().virtualDiskSmall, IDB_VIRTUAL_DISK_SMALL,
                     IDB_VIRTUAL_DISK_SMALL_MASK);
}

gui::ImageList* GetDeviceSmallImageList() {
    return SmallList(ProcessLists().deviceSmall, IDB_DEVICE_SMALL, IDB_DEVICE_SMALL_MASK);
}

gui::ImageList& GetVirtualDiskLargeImageList() {
    return LargeList(ProcessLists().virtualDiskLarge, IDB_VIRTUAL_DISK_LARGE,
                     IDB_VIRTUAL_DISK_LARGE_MASK);
}

gui::ImageList& GetDeviceLargeImageList() {
    return LargeList(ProcessLists().deviceLarge, IDB_DEVICE_LARGE, IDB_DEVICE_LARGE_MASK);
}

// State 3 with level 5 gives 8 + 3 = 11. The negative column must be caught before the addition: 8
// - 1 = 7 would be a valid index, that of state 2 with level 0x105.
int GetVirtualDiskIconIndex(int state, int raidLevel) {
    const int column = RaidColumn(raidLevel);
    return column < 0 ? -1 : VirtualDiskRow(state) + column;
}

QIcon GetVirtualDiskIcon(int state, int raidLevel) {
    return GetVirtualDiskLargeImageList().Icon(GetVirtualDiskIconIndex(state, raidLevel));
}

// Codes without a case share icon 3, so a new state code shows as failed until it gets a case
// here.
int GetDeviceIconIndex(int state) {
    switch (state) {
        case 4:  // good
            return 0;
        case 6:  // reconstructing
            return 1;
        case 5:  // spare
            return 2;
        case 3:  // available
            return 4;
        case 8:  // warning
            return 14;
        case 0:  // no device
        case 2:  // removed
            return 6;
        default:  // failed, migrating, formatting, unknown
            return 3;
    }
}

QIcon GetDeviceIcon(int state) {
    return GetDeviceLargeImageList().Icon(GetDeviceIconIndex(state));
}

// The small icons do not depend on the RAID level, so this is a plain index per state and not a
// row start: state 1 is 6 here but row start 48 in the large list.
int GetVirtualDiskSmallIconIndex(int state) {
    switch (state) {
        case 2:
            return 0;
        case 3:
            return 1;
        case 7:
            return 2;
        case 5:
            return 5;
        case 1:
            return 6;
        case 4:
            return 11;
        default:
            return 3;
    }
}

// Agrees with GetDeviceIconIndex except for state 8, which is image 5 in the small list and 14 in
// the large one.
int GetDeviceSmallIconIndex(int state) {
    switch (state) {
        case 4:
            return 0;
        case 6:
            return 1;
        case 5:
            return 2;
        case 3:
            return 4;
        case 8:
            return 5;
        case 0:
        case 2:
            return 6;
        default:
            return 3;
    }
}
