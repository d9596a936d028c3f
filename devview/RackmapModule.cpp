/*
 * Connects the library to the component system: the exported functions at the end forward to one
 * shared module object, which makes class factories and edits the per-user class registry. A host
 * passes a class id to DllGetClassObject, receives a factory and asks that factory for objects.
 * Each factory counts itself in the module while it lives, and DllCanUnloadNow reads that count,
 * so a factory still held is enough to keep the library reported as in use. Registering and
 * unregistering both run in two updates, type library and then classes, and stop at the first that
 * fails.
 */
#include "devview/RackmapModule.h"

#include "devview/RackmapCtrl.h"
#include "devview/RackmapIds.h"
#include "devview/RackmapPropPage.h"
#include "platform/component/ClassRegistry.h"
#include "platform/component/ComponentLoader.h"
#include "platform/component/Exports.h"

using namespace component;

namespace {

// Makes objects of one class; each new object starts with one reference, which
// QueryInterface's reference replaces.
template <typename T>
class CFactory final : public IClassFactory {
  public:
    CFactory() { CRackmapModule::Instance().Lock(); }

    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const std::uint32_t left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT QueryInterface(std::string_view iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown) {
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    // On success QueryInterface raises the new object's count from 1 to 2 and Release brings it
    // back to 1, which the caller owns. When the interface is refused the count stays at 1, so the
    // same Release destroys the object and the caller gets the error code with a null pointer.
    HRESULT CreateInstance(std::string_view iid, void** out) override {
        T* object = new T;
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

  private:
    // Private, so a factory can't live on the stack or be deleted from outside; Release is the way
    // to end it, and the module count drops with it.
    ~CFactory() { CRackmapModule::Instance().Unlock(); }

    std::atomic<std::uint32_t> refs_{1};
};

}  // namespace

CRackmapModule& CRackmapModule::Instance() {
    // Built on the first call; the language makes that safe even when several threads arrive
    // together.
    static CRackmapModule module;
    return module;
}

std::string CRackmapModule::LibraryPath() {
    // The address of a function compiled into this library identifies the library to the loader,
    // whatever file name or folder it was loaded from.
    return CComponentLoader::LibraryPathOf(
        reinterpret_cast<const void*>(&CRackmapModule::Instance));
}

// The factory is handed over with its initial reference, which the caller must release. For an
// unknown class id the out pointer stays null.
HRESULT CRackmapModule::GetClassObject(std::string_view classId, IClassFactory** out) {
    *out = nullptr;
    if (CClassRegistry::SameId(classId, rackmap::kControlClassId)) {
        *out = new CFactory<CRackmapCtrl>;
    } else if (CClassRegistry::SameId(classId, rackmap::kPropPageClassId)) {
        *out = new CFactory<CRackmapPropPage>;
    } else {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return S_OK;
}

HRESULT CRackmapModule::RegisterServer() {
    const std::string library = LibraryPath();
    // Every entry below records this path, so without it nothing is written at all.
    if (library.empty()) {
        return SELFREG_E_TYPELIB;
    }
    const std::string registry = CClassRegistry::UserFile();
    std::string error;
    if (!CClassRegistry::Update(
            registry,
            [&](CClassRegistry& r) {
                CRegistryEntry lib{"typelib", rackmap::kLibraryId, {}};
                lib.Set("Name", "RACKMAPLib");
                lib.Set("Description", "Rackmap ActiveX Control module");
                lib.Set("Version", "1.0");
                lib.Set("Locale", "0x409");
                lib.Set("HelpFile", "Rackmap.hlp");
                lib.Set("Library", library);
                // The interface or class id is part of the key, so one type library entry can hold
                // several such keys side by side.
                lib.Set(std::string("Interface.") + rackmap::kDispatchInterfaceId,
                        "_DRackmap Dispatch interface for Rackmap Control");
                lib.Set(std::string("Interface.") + rackmap::kEventInterfaceId,
                        "_DRackmapEvents Event interface for Rackmap Control");
                lib.Set(std::string("Class.") + rackmap::kControlClassId,
                        "Rackmap Rackmap Control");
                r.Put(std::move(lib));
                return true;
            },
            &error)) {
        return SELFREG_E_TYPELIB;
    }
    // Both class entries go into one update, which starts only after the type library update
    // succeeded.
    if (!CClassRegistry::Update(
            registry,
            [&](CClassRegistry& r) {
                CRegistryEntry control{"class", rackmap::kControlClassId, {}};
                control.Set("ProgID", rackmap::kControlProgId);
                control.Set("Name", rackmap::kStringControlName);
                control.Set("Library", library);
                control.Set("TypeLib", rackmap::kLibraryId);
                control.Set("Version", "1.0");
                control.Set("ToolboxBitmap", "1");
                control.Set("Insertable", "1");
                control.Set("ThreadingModel", "Apartment");
                control.Set("MiscStatus", "0x20191");
                // Links the control to its property page by class id; the page's own entry follows
                // in this same update.
                control.Set("PropertyPages", rackmap::kPropPageClassId);
                r.Put(std::move(control));
                CRegistryEntry page{"class", rackmap::kPropPageClassId, {}};
                page.Set("ProgID", rackmap::kPropPageProgId);
                page.Set("Name", rackmap::kStringPropPageName);
                page.Set("Library", library);
                r.Put(std::move(page));
                return true;
            },
            &error)) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT CRackmapModule::UnregisterServer() {
    const std::string registry = CClassRegistry::UserFile();
    std::string error;
    if (!CClassRegistry::Update(
            registry, [](CClassRegistry& r) { return r.Remove("typelib", rackmap::kLibraryId); },
            &error)) {
        return SELFREG_E_TYPELIB;
    }
    if (!CClassRegistry::Update(
            registry,
            [](CClassRegistry& r) {
                // Both removals run before their results are combined. Written as one expression
                // with ||, a successful first removal would skip the second and leave the page's
                // entry behind.
                const bool control = r.Remove("class", rackmap::kControlClassId);
                const bool page = r.Remove("class", rackmap::kPropPageClassId);
                return control || page;
            },
            &error)) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

COMPONENT_EXPORT HRESULT DllGetClassObject(const char* classId, IClassFactory** out) {
    // Checked before the call because turning a null classId into a string_view is undefined
    // behaviour.
    if (classId == nullptr || out == nullptr) {
        return E_POINTER;
    }
    return CRackmapModule::Instance().GetClassObject(classId, out);
}

COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    return CRackmapModule::Instance().ObjectCount() == 0 ? S_OK : S_FALSE;
}

COMPONENT_EXPORT HRESULT DllRegisterServer() {
    return CRackmapModule::Instance().RegisterServer();
}

COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    return CRackmapModule::Instance().UnregisterServer();
}
