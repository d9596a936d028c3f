// Ids shared by every window of the applet: the standard button and command ids that dialogs,
// sheets and wizards answer to, the buttons of the message boxes, and the numbers of the messages
// that code posts to windows.
#pragma once

namespace gui {

// Buttons of dialogs and message boxes; a modal run answers one of them.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDHELP = 9;

// Controls of property sheets and wizards.
inline constexpr int ID_TAB_CONTROL = 0x3020;
inline constexpr int ID_APPLY_NOW = 0x3021;
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;

// The help command (F1) and the help context of a sheet's Help button.
inline constexpr int ID_HELP = 0xE146;

// Numbers of the messages posted to windows (see PostedMessage.h). A worker thread may post
// them; the window runs the handler on the GUI thread.
inline constexpr int WM_USER = 0x400;
inline constexpr int WM_USER_CONNECT = WM_USER + 1;
inline constexpr int WM_USER_ASYNC_UPDATE = WM_USER + 2;
inline constexpr int WM_USER_SHEET_REFRESH = WM_USER + 5;

// Wizard button flags (WizardSheet::SetWizardButtons).
inline constexpr int PSWIZB_BACK = 0x1;
inline constexpr int PSWIZB_NEXT = 0x2;
inline constexpr int PSWIZB_FINISH = 0x4;
inline constexpr int PSWIZB_DISABLEDFINISH = 0x8;

}  // namespace gui
