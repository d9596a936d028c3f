// The fixed ids and names of the rackmap component: what a host needs to create the device view
// control by class id and to call it. Constants only, so a host includes this without linking
// the control's library.
#pragma once

#include <cstdint>

#include "platform/component/Result.h"

namespace rackmap {

// Type library RACKMAPLib and its interfaces.
constexpr const char* kLibraryId = "{E21ED080-FD21-4976-A17D-35BA4FEE8DF8}";
constexpr const char* kDispatchInterfaceId = "{D7C68DB8-C022-4E13-A756-E8CCED0DFBA2}";  // _DRackmap
constexpr const char* kEventInterfaceId =
    "{EFFF569A-0215-4DA2-A864-D365660B42B7}";  // _DRackmapEvents

// The control class and its property page class.
constexpr const char* kControlClassId = "{9C6251FE-E7F1-43DF-A824-918ADA24F92C}";
constexpr const char* kControlProgId = "RACKMAP.RackmapCtrl.1";
constexpr const char* kPropPageClassId = "{3A8E51C2-6F0B-4C7D-8E94-B2D17A5C0E63}";
constexpr const char* kPropPageProgId = "RACKMAP.RackmapPropPage.1";

// Dispatch ids of _DRackmap.
enum Dispid : component::DISPID {
    DISPID_CONFIGURATIONFILE = 1,  // property, string
    DISPID_SETCOMPONENT = 2,       // (long Id, long Type, long State)
    DISPID_GETITEMSTATUS = 3,      // (long Item) -> long
    DISPID_GETITEMSTATE = 4,       // (long Item) -> long
    DISPID_SETITEMSTATE = 5,       // (long Item, long State)
    DISPID_SETITEMSTATUS = 6,      // (long Item, long Status)
    DISPID_SELECTPALETTE = 7,      // (boolean Background)
    DISPID_GETPALETTE2 = 8,        // () -> byte array
    DISPID_CLEARCONFIGURATION = 9,
};

// Event ids of _DRackmapEvents. The mouse events carry (long Item, long Type, long State,
// long X, long Y, short Flags); KeyUp carries (short by reference KeyCode, short Shift).
enum EventId : component::DISPID {
    EVENT_LMOUSEBUTTON = 1,
    EVENT_LMOUSEDBLCLICK = 2,
    EVENT_MMOUSEBUTTON = 3,
    EVENT_RMOUSEBUTTON = 4,
    EVENT_MMOVE = 5,
    EVENT_KEYUP = component::DISPID_KEYUP,
};

// Persistent properties version 1.0.
constexpr std::uint32_t kPersistVersion = 0x10000;

}  // namespace rackmap
