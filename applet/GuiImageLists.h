// The process-wide image lists of virtual disk and device icons, made on first use and kept
// until the owner object CGuiImageLists (one per connection object) is destroyed; a later use
// makes them again. GUI thread only.
//
// | list                | size  | bitmap, mask |
// | virtual disk, small | 16x16 | 139, 140     |
// | device, small       | 16x16 | 162, 163     |
// | virtual disk, large | 32x32 | 137, 138     |  7 rows of 8: state row x 8 + RAID column
// | device, large       | 32x32 | 164, 165     |
#pragma once

#include <QIcon>

#include "applet/gui/ImageList.h"

// Owner of the lists: its destruction drops all four.
class CGuiImageLists {
  public:
    CGuiImageLists() = default;
    ~CGuiImageLists();
    CGuiImageLists(const CGuiImageLists&) = delete;
    CGuiImageLists& operator=(const CGuiImageLists&) = delete;
};

// The 16x16 lists; null when the list cannot be made (the next call tries again).
gui::ImageList* GetVirtualDiskSmallImageList();
gui::ImageList* GetDeviceSmallImageList();
// The 32x32 lists, kept as made (empty when their bitmaps are missing).
gui::ImageList& GetVirtualDiskLargeImageList();
gui::ImageList& GetDeviceLargeImageList();

// A new 32x32 icon of a virtual disk state and RAID level; a null icon for a RAID level
// without an icon of its own.
QIcon GetVirtualDiskIcon(int state, int raidLevel);
// A new 32x32 icon of a physical device state.
QIcon GetDeviceIcon(int state);

// Index into the large virtual disk list; -1 for a RAID level without an icon of its own.
int GetVirtualDiskIconIndex(int state, int raidLevel);
int GetDeviceIconIndex(int state);
int GetVirtualDiskSmallIconIndex(int state);
int GetDeviceSmallIconIndex(int state);
