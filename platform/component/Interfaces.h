// The interfaces a component library exports and a host calls.
//
// A host never links a component: it finds the library through the class registry, loads it
// and asks its one exported factory (ComponentExports.h) for a class. Objects cross the
// boundary only as these abstract interfaces; each is reference counted and destroyed by the
// library that made it, when its last reference is released.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/component/Result.h"
#include "platform/component/Variant.h"

namespace component {

// Interface names for QueryInterface.
constexpr std::string_view IID_IUnknown = "IUnknown";
constexpr std::string_view IID_IDispatch = "IDispatch";
constexpr std::string_view IID_IControl = "IControl";
constexpr std::string_view IID_IPropertyPage = "IPropertyPage";

class IUnknown {
  public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    // On success *out holds the interface with one more reference; else *out is null.
    virtual HRESULT QueryInterface(std::string_view iid, void** out) = 0;

  protected:
    ~IUnknown() = default;
};

// Late-bound calls by dispatch id. Arguments come in declaration order. A member that does not
// exist answers DISP_E_MEMBERNOTFOUND, a wrong argument count DISP_E_BADPARAMCOUNT and an
// argument of the wrong kind DISP_E_TYPEMISMATCH; nothing is changed in those cases.
class IDispatch : public IUnknown {
  public:
    virtual HRESULT Invoke(DISPID id, std::uint16_t kind, std::span<CVariant> args,
                           CVariant* result) = 0;
    virtual HRESULT GetIdOfName(std::string_view name, DISPID* id) = 0;

  protected:
    ~IDispatch() = default;
};

// Receives a control's events, called on the control's (GUI) thread. Arguments come in
// declaration order; a by-reference argument may be changed by the sink.
class IEventSink {
  public:
    virtual void OnEvent(DISPID id, std::span<CVariant> args) = 0;

  protected:
    ~IEventSink() = default;
};

// A control: a dispatch object with a window, events, persistent properties and verbs.
class IControl : public IDispatch {
  public:
    // Creates the control's window as a child of parent at rect (parent's coordinates);
    // controlId is the host's id for it. One window per control.
    virtual HRESULT CreateControlWindow(WindowHandle parent, const Rect& rect,
                                        std::int32_t controlId) = 0;
    // The control's window, or null before creation or after its parent destroyed it.
    virtual WindowHandle GetWindow() = 0;

    // The sink is not owned; the host unadvises it before it goes away.
    virtual HRESULT Advise(IEventSink* sink) = 0;
    virtual HRESULT Unadvise(IEventSink* sink) = 0;

    // Persistent properties as an opaque byte stream of the control's own format.
    virtual HRESULT SaveProperties(std::vector<std::uint8_t>* out) = 0;
    virtual HRESULT LoadProperties(std::span<const std::uint8_t> data) = 0;

    virtual HRESULT DoVerb(std::int32_t verb) = 0;

  protected:
    ~IControl() = default;
};

// A property page of a control: shows the control's properties and applies changes to it.
class IPropertyPage : public IUnknown {
  public:
    // The page keeps a reference to the object until it is given another or null.
    virtual HRESULT SetObject(IDispatch* object) = 0;
    virtual HRESULT Activate(WindowHandle parent) = 0;
    virtual HRESULT Apply() = 0;

  protected:
    ~IPropertyPage() = default;
};

class IClassFactory : public IUnknown {
  public:
    virtual HRESULT CreateInstance(std::string_view iid, void** out) = 0;

  protected:
    ~IClassFactory() = default;
};

}  // namespace component
