// Result codes, dispatch ids and the small value types shared by components and their hosts.
//
// The codes keep the numeric values of the component model the hosts were written against, so
// a host can report them as it always did. Everything here is plain C++ and carries no Qt.
#pragma once

#include <cstdint>

namespace component {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;

constexpr HRESULT Code(std::uint32_t v) {
    return static_cast<HRESULT>(v);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = Code(0x80004002u);
constexpr HRESULT E_POINTER = Code(0x80004003u);
constexpr HRESULT E_FAIL = Code(0x80004005u);
constexpr HRESULT E_UNEXPECTED = Code(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = Code(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = Code(0x80070005u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = Code(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = Code(0x80020005u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = Code(0x8002000Eu);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154u);
constexpr HRESULT SELFREG_E_TYPELIB = Code(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = Code(0x80040201u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// How a dispatch member is called.
enum InvokeKind : std::uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

// The stock key-up event of every control.
constexpr DISPID DISPID_KEYUP = -604;

// Standard verbs a control answers.
constexpr std::int32_t OLEIVERB_PRIMARY = 0;  // "Edit"
constexpr std::int32_t OLEIVERB_PROPERTIES = -7;

// Key-state flags of a mouse event.
constexpr std::int16_t MK_LBUTTON = 0x0001;
constexpr std::int16_t MK_RBUTTON = 0x0002;
constexpr std::int16_t MK_SHIFT = 0x0004;
constexpr std::int16_t MK_CONTROL = 0x0008;
constexpr std::int16_t MK_MBUTTON = 0x0010;

// Shift state of a key event.
constexpr std::int16_t SHIFT_MASK = 1;
constexpr std::int16_t CTRL_MASK = 2;
constexpr std::int16_t ALT_MASK = 4;

// A native window of the host's toolkit: on this platform a QWidget*. Both sides of the boundary
// run in one process with one Qt, so the pointer is handed over as it is.
using WindowHandle = void*;

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

}  // namespace component
