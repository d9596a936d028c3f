// Ids of the bitmaps and icons (resources/bitmaps, resources/icons, drawn by
// resources/bitmaps/draw_art.py) that the applet's code names. A bitmap of images has a mask
// bitmap beside it: black keeps a pixel, white makes it transparent.
#pragma once

// Icons.
inline constexpr int IDI_APPLET = 128;
inline constexpr int IDI_VIRTUAL_DISK_UNINITIALIZED = 168;
inline constexpr int IDI_VIRTUAL_DISK_INITIALIZED = 169;

// Bitmaps.
inline constexpr int IDB_TOOLBAR = 128;  // 16 x 15: Properties, Add Virtual Disk, What's This?
inline constexpr int IDB_VIRTUAL_DISK_LEGEND = 135;
inline constexpr int IDB_VIRTUAL_DISK_LEGEND_MASK = 136;
inline constexpr int IDB_VIRTUAL_DISK_LARGE = 137;
inline constexpr int IDB_VIRTUAL_DISK_LARGE_MASK = 138;
inline constexpr int IDB_VIRTUAL_DISK_SMALL = 139;
inline constexpr int IDB_VIRTUAL_DISK_SMALL_MASK = 140;
inline constexpr int IDB_CONTROLLER = 141;
inline constexpr int IDB_CONTROLLER_MASK = 142;
inline constexpr int IDB_CONNECTION_LIGHTS = 146;
inline constexpr int IDB_CONNECTION_LIGHTS_MASK = 147;
inline constexpr int IDB_DEVICE_SMALL = 162;
inline constexpr int IDB_DEVICE_SMALL_MASK = 163;
inline constexpr int IDB_DEVICE_LARGE = 164;
inline constexpr int IDB_DEVICE_LARGE_MASK = 165;
inline constexpr int IDB_WARNING = 166;
inline constexpr int IDB_WARNING_MASK = 167;
inline constexpr int IDB_PASSWORD_FAIL = 187;
inline constexpr int IDB_PASSWORD_FAIL_MASK = 188;
