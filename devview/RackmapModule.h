// CRackmapModule: the library's one module object, alive while the library is loaded. It
// counts the library's live objects (DllCanUnloadNow), hands out the class factories of the
// control and its property page (DllGetClassObject), and writes and removes the library's
// entries in the per-user class registry (DllRegisterServer, DllUnregisterServer).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/component/Interfaces.h"

namespace rackmap {

// The library's string table.
constexpr const char* kStringControlName = "Rackmap Control";         // string 1
constexpr const char* kStringPropPageName = "Rackmap Property Page";  // string 2
constexpr const char* kStringGeneral = "General";                     // string 200

}  // namespace rackmap

class CRackmapModule {
  public:
    static CRackmapModule& Instance();

    void Lock() { ++objects_; }
    void Unlock() { --objects_; }
    int ObjectCount() const { return objects_; }

    component::HRESULT GetClassObject(std::string_view classId, component::IClassFactory** out);
    // The type library first (failure SELFREG_E_TYPELIB), then both classes
    // (failure SELFREG_E_CLASS).
    component::HRESULT RegisterServer();
    component::HRESULT UnregisterServer();

    // The absolute path of this library.
    static std::string LibraryPath();

  private:
    CRackmapModule() = default;

    std::atomic<int> objects_{0};
};
