// Ids of the string table entries (resources/strings/strings.tsv) that the applet's code names.
#pragma once

// Gives names to string table numbers, which code passes to gui::LoadString, in places with a
// fallback text. The entries are not sorted by number, so search for a value before adding it.
inline constexpr int IDS_NOT_APPLICABLE = 101;
inline constexpr int IDS_NOT_SELECTABLE = 103;
inline constexpr int IDS_APP_TITLE = 57344;
inline constexpr int IDS_PLEASE_ENTER_PASSWORD = 61321;
// The read cache and write policy texts are chosen by switches, not by adding a code to a base id:
// read cache code 1 is 61343 and code 2 is 61342.
inline constexpr int IDS_READ_CACHE_NONE = 61340;
inline constexpr int IDS_WRITE_POLICY_NONE = 61341;
inline constexpr int IDS_READ_AHEAD = 61342;
inline constexpr int IDS_NO_READ_AHEAD = 61343;
inline constexpr int IDS_ADAPTIVE_READ_AHEAD = 61344;
inline constexpr int IDS_WRITE_BACK = 61345;
inline constexpr int IDS_WRITE_THROUGH = 61346;
// Column captions of the summary list; the numbers have gaps, so each caption is loaded by its own
// name.
inline constexpr int IDS_SUMMARY_VIRTUAL_DISK = 61365;
inline constexpr int IDS_SUMMARY_SIZE = 61366;
inline constexpr int IDS_SUMMARY_STRIP_SIZE = 61368;
inline constexpr int IDS_SUMMARY_READ_CACHE = 61370;
inline constexpr int IDS_SUMMARY_WRITE_POLICY = 61372;
inline constexpr int IDS_READ_CACHE_ENABLED = 61394;
inline constexpr int IDS_READ_CACHE_DISABLED = 61395;
inline constexpr int IDS_APPLET_WILL_CLOSE = 61410;
inline constexpr int IDS_CONFIRM_DELETE_HOST = 61415;
inline constexpr int IDS_ALARM_SILENCED_ELSEWHERE = 61442;
// This text holds a %1 that the alarm notice replaces with the host name.
inline constexpr int IDS_ALARM_SOUNDING = 61443;
inline constexpr int IDS_OLE_INIT_FAILED = 100;
inline constexpr int IDS_IDLE_MESSAGE = 57345;
inline constexpr int IDS_HOST_REQUIRED = 61204;
inline constexpr int IDS_CONNECTION_FAILED = 61206;
inline constexpr int IDS_CLIENT_FAILED_TO_CONNECT = 61208;
inline constexpr int IDS_STORAGE_WINDOW_TITLE = 61210;
inline constexpr int IDS_REVISION_MISMATCH = 61347;
inline constexpr int IDS_UPGRADE_APPLET = 61355;
inline constexpr int IDS_UPGRADE_AGENT = 61409;
inline constexpr int IDS_ABOUT_TEXT = 61436;
inline constexpr int IDS_INDICATOR_CAPS = 59137;
inline constexpr int IDS_INDICATOR_NUM = 59138;
inline constexpr int IDS_INDICATOR_SCRL = 59139;
