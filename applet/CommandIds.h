// Command ids of the main menu, the main toolbar and the framework commands the main frame
// answers.
#pragma once

// File.
inline constexpr int ID_FILE_PROPERTIES = 32771;
// A separate id from ID_APP_EXIT below, so code that handles leaving the applet has to consider
// both.
inline constexpr int ID_FILE_EXIT = 32838;
// View.
inline constexpr int ID_VIEW_REFRESH = 32828;
// The menu's own toggle, distinct from the framework's ID_VIEW_TOOLBAR.
inline constexpr int ID_VIEW_TOOLBAR_TOGGLE = 32839;
inline constexpr int ID_VIEW_LEGEND = 32772;
// Storage.
inline constexpr int ID_ADD_VIRTUAL_DISK = 32773;
inline constexpr int ID_PRINT_CONFIGURATION = 32780;
inline constexpr int ID_CLEAR_CONFIGURATION = 32781;
inline constexpr int ID_SILENCE_ALARM = 32837;
// Locating a virtual disk and locating a device (ID_DEVICE_LOCATE) are separate commands. The
// values here follow no order within a group, so compare a new id with the whole list.
inline constexpr int ID_VIRTUAL_DISK_LOCATE = 32844;
inline constexpr int ID_PARITY_CHECK_WITH_REPAIR = 32843;
inline constexpr int ID_VIRTUAL_DISK_DELETE = 32792;
inline constexpr int ID_VIRTUAL_DISK_INITIALIZE = 32784;
inline constexpr int ID_ADD_CAPACITY = 32793;
inline constexpr int ID_CONVERT_RAID_LEVEL = 32794;
inline constexpr int ID_DEVICE_MAKE_AVAILABLE = 32787;
inline constexpr int ID_DEVICE_MAKE_GOOD = 32788;
inline constexpr int ID_DEVICE_MAKE_SPARE = 32789;
inline constexpr int ID_DEVICE_START_RECONSTRUCT = 32790;
inline constexpr int ID_DEVICE_STOP_RECONSTRUCT = 32834;
inline constexpr int ID_DEVICE_MAKE_FAILED = 32791;
inline constexpr int ID_DEVICE_LOCATE = 32796;
inline constexpr int ID_SECURITY_VIEW_ONLY = 32782;
inline constexpr int ID_SECURITY_MAKE_CHANGES = 32783;
// Help.
inline constexpr int ID_HELP_TOPICS = 32840;
inline constexpr int ID_WHATS_THIS = 32841;
inline constexpr int ID_GLOSSARY = 32779;
inline constexpr int ID_APP_ABOUT_TARVO = 32842;
// Toolbar.
inline constexpr int ID_TOOLBAR_PROPERTIES = 32825;
// The toolbar buttons have ids of their own: this one is 32826, while the menu's
// ID_ADD_VIRTUAL_DISK is 32773.
inline constexpr int ID_TOOLBAR_ADD_VIRTUAL_DISK = 32826;
// Framework commands.
inline constexpr int ID_APP_EXIT = 57665;
// 59392 is 0xE800, the same number as AFX_IDW_TOOLBAR: the command that shows or hides a bar
// carries the bar's id. Change neither alone.
inline constexpr int ID_VIEW_TOOLBAR = 59392;
// Ids of the frame's bars and the status bar's indicators.
inline constexpr int AFX_IDW_TOOLBAR = 0xE800;
inline constexpr int AFX_IDW_STATUS_BAR = 0xE801;
// The three indicators, for Caps Lock, Num Lock and Scroll Lock, have consecutive ids.
inline constexpr int ID_INDICATOR_CAPS = 0xE701;
inline constexpr int ID_INDICATOR_NUM = 0xE702;
inline constexpr int ID_INDICATOR_SCRL = 0xE703;
