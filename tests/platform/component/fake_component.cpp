// A component with one class: an adder called by dispatch id, registered under a fixed id.
#include <atomic>
#include <string>

#include "platform/component/ClassRegistry.h"
#include "platform/component/ComponentLoader.h"
#include "platform/component/Exports.h"

using namespace component;

namespace {

constexpr const char* kClassId = "{0D3F241A-9E03-4033-919E-19BBA0650470}";
// Goes up in RefCounted's constructor and down in its destructor, so it counts the adders and
// factories alive together. DllCanUnloadNow reads it and answers S_FALSE while a caller still
// holds either kind of object.
std::atomic<int> g_objects{0};

template <typename Base>
class RefCounted : public Base {
  public:
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // The new count is kept in a local because refs_ is gone once the object has deleted
        // itself.
        std::uint32_t left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    RefCounted() { ++g_objects; }
    virtual ~RefCounted() { --g_objects; }

  private:
    // Starts at zero, so whoever creates an object must call AddRef before using or handing it
    // out. A Release on a fresh object would wrap the count to the largest 32-bit value and never
    // reach the delete.
    std::atomic<std::uint32_t> refs_{0};
};

// dispid 1 Add(long) -> long running total
class Adder final : public RefCounted<IDispatch> {
  public:
    HRESULT QueryInterface(std::string_view iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch) {
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    HRESULT Invoke(DISPID id, std::uint16_t, std::span<CVariant> args, CVariant* result) override {
        if (id != 1) {
            return DISP_E_MEMBERNOTFOUND;
        }
        std::int32_t v = 0;
        if (args.size() != 1) {
            return DISP_E_BADPARAMCOUNT;
        }
        if (!args[0].ToI4(&v)) {
            return DISP_E_TYPEMISMATCH;
        }
        // The total belongs to this object and moves even when the caller passes no result
        // pointer.
        total_ += v;
        if (result != nullptr) {
            *result = CVariant::I4(total_);
        }
        return S_OK;
    }
    HRESULT GetIdOfName(std::string_view name, DISPID* id) override {
        *id = 1;
        return name == "Add" ? S_OK : DISP_E_MEMBERNOTFOUND;
    }

  private:
    std::int32_t total_ = 0;
};

class Factory final : public RefCounted<IClassFactory> {
  public:
    HRESULT QueryInterface(std::string_view, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(std::string_view iid, void** out) override {
        auto* adder = new Adder;
        // Holds the adder during the query. On success QueryInterface takes the count from 1 to 2
        // and Release leaves the caller's 1; for an unknown interface Release takes it from 1 to
        // 0, which deletes the adder while out stays null.
        adder->AddRef();
        HRESULT hr = adder->QueryInterface(iid, out);
        adder->Release();
        return hr;
    }
};

// Does nothing when called; its address lies inside this library, which is how DllRegisterServer
// finds the library's own path.
void Here() {}

}  // namespace

COMPONENT_EXPORT HRESULT DllGetClassObject(const char* classId, IClassFactory** out) {
    *out = nullptr;
    if (!CClassRegistry::SameId(classId, kClassId)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    *out = new Factory;
    (*out)->AddRef();
    return S_OK;
}

COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}

COMPONENT_EXPORT HRESULT DllRegisterServer() {
    std::string error;
    std::string self = CComponentLoader::LibraryPathOf(reinterpret_cast<const void*>(&Here));
    bool ok = CClassRegistry::Update(
        CClassRegistry::UserFile(),
        [&](CClassRegistry& r) {
            CRegistryEntry e{"class", kClassId, {}};
            e.Set("ProgID", "Fake.Adder.1");
            e.Set("Library", self);
            r.Put(e);
            return true;
        },
        &error);
    return ok ? S_OK : SELFREG_E_CLASS;
}

COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    std::string error;
    bool ok = CClassRegistry::Update(
        CClassRegistry::UserFile(), [](CClassRegistry& r) { return r.Remove("class", kClassId); },
        &error);
    return ok ? S_OK : SELFREG_E_CLASS;
}
