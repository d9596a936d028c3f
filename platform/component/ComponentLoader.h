// CComponentLoader: creates registered classes by class id or program id.
//
// The class is looked up in the per-user registry, then in the system one; its library must be
// named by an absolute path, and both the registry file and the library must pass
// IsTrustedFile. The library is loaded with dlopen and asked through its one exported factory,
// DllGetClassObject. Loaded libraries stay loaded for the life of the process: the objects they
// made, and the toolkit's records of their classes, point into their code.
//
// Every failure answers a failed HRESULT with a message for the user in *error.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "platform/component/ClassRegistry.h"
#include "platform/component/Exports.h"
#include "platform/component/FileTrust.h"

namespace component {

class CComponentLoader {
  public:
    // The absolute library path registered for classOrProgId, with its class id in *classId.
    static HRESULT FindLibrary(std::string_view classOrProgId, std::string* library,
                               std::string* classId, std::string* error) {
        for (const std::string& file : {CClassRegistry::UserFile(), CClassRegistry::SystemFile()}) {
            CClassRegistry registry;
            if (!registry.Load(file, error)) {
                return E_ACCESSDENIED;
            }
            if (const CRegistryEntry* e = registry.FindClass(classOrProgId)) {
                *library = e->Get("Library");
                *classId = e->id;
                if (library->empty() || (*library)[0] != '/') {
                    *error = file + ": class " + e->id + " names no absolute library path";
                    return REGDB_E_CLASSNOTREG;
                }
                return S_OK;
            }
        }
        *error = "class " + std::string(classOrProgId) + " is not registered";
        return REGDB_E_CLASSNOTREG;
    }

    // Creates an object of the registered class and asks it for the interface iid; *out holds
    // it with one reference.
    static HRESULT CreateInstance(std::string_view classOrProgId, std::string_view iid, void** out,
                                  std::string* error) {
        *out = nullptr;
        std::string library, classId;
        HRESULT hr = FindLibrary(classOrProgId, &library, &classId, error);
        if (Failed(hr)) {
            return hr;
        }
        void* handle = nullptr;
        hr = Open(library, &handle, error);
        if (Failed(hr)) {
            return hr;
        }
        auto getClassObject =
            reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, kDllGetClassObject));
        if (getClassObject == nullptr) {
            *error = library + ": exports no " + kDllGetClassObject;
            return E_FAIL;
        }
        IClassFactory* factory = nullptr;
        hr = getClassObject(classId.c_str(), &factory);
        if (Failed(hr) || factory == nullptr) {
            *error = library + ": has no class " + classId;
            return Failed(hr) ? hr : CLASS_E_CLASSNOTAVAILABLE;
        }
        hr = factory->CreateInstance(iid, out);
        factory->Release();
        if (Failed(hr)) {
            *error = "class " + classId + " does not offer " + std::string(iid);
        }
        return hr;
    }

    // Loads the library at path and runs its DllRegisterServer (or DllUnregisterServer), as a
    // registration tool or an installer does.
    static HRESULT RegisterLibrary(const std::string& path, std::string* error) {
        return RunRegistration(path, kDllRegisterServer, error);
    }
    static HRESULT UnregisterLibrary(const std::string& path, std::string* error) {
        return RunRegistration(path, kDllUnregisterServer, error);
    }

    // The absolute path of the loaded library that holds address (a function of that library).
    static std::string LibraryPathOf(const void* address) {
        Dl_info info{};
        if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
            return {};
        }
        char real[PATH_MAX];
        return realpath(info.dli_fname, real) != nullptr ? std::string(real) : std::string();
    }

  private:
    static HRESULT Open(const std::string& library, void** handle, std::string* error) {
        if (library.empty() || library[0] != '/') {
            *error = library + ": a component library must be given by an absolute path";
            return E_INVALIDARG;
        }
        std::string resolved;
        if (!IsTrustedFile(library, error, &resolved)) {
            return E_ACCESSDENIED;
        }
        *handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (*handle == nullptr) {
            const char* why = dlerror();
            *error = library + ": cannot be loaded: " + (why != nullptr ? why : "unknown error");
            return E_FAIL;
        }
        return S_OK;
    }

    static HRESULT RunRegistration(const std::string& path, const char* entry, std::string* error) {
        void* handle = nullptr;
        HRESULT hr = Open(path, &handle, error);
        if (Failed(hr)) {
            return hr;
        }
        auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
        if (fn == nullptr) {
            *error = path + ": exports no " + entry;
            return E_FAIL;
        }
        hr = fn();
        if (Failed(hr)) {
            *error = path + ": " + entry + " failed";
        }
        return hr;
    }
};

}  // namespace component
