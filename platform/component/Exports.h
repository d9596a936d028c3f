// The functions every component library exports, with C linkage.
//
//   HRESULT DllGetClassObject(const char* classId, IClassFactory** out);
//       The one factory: the class factory of the registered class classId ("{...}" text).
//   HRESULT DllCanUnloadNow();
//       S_OK when no object of the library is alive, else S_FALSE.
//   HRESULT DllRegisterServer();
//       Writes the library's type library and classes into the per-user class registry:
//       SELFREG_E_TYPELIB when the type library fails, SELFREG_E_CLASS when a class fails.
//   HRESULT DllUnregisterServer();
//       Removes them again, with the same results.
#pragma once

#include "platform/component/Interfaces.h"

namespace component {

using DllGetClassObjectFn = HRESULT (*)(const char* classId, IClassFactory** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

constexpr const char* kDllGetClassObject = "DllGetClassObject";
constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
constexpr const char* kDllRegisterServer = "DllRegisterServer";
constexpr const char* kDllUnregisterServer = "DllUnregisterServer";

}  // namespace component

#define COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))
