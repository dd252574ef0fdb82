/*
 * Finds in-process servers through the registry, loads them and calls their exported entries. To
 * create an object, the class identifier leads to a registered path, the path to a loaded library,
 * its DllGetClassObject to a factory, and the factory to the object. Self-registration takes the
 * path from the caller and shares the same table of loaded libraries.
 */
#include "component/server.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "component/registry.h"

namespace component {

namespace {

// Loaded servers by path; handles are kept for the life of the process.
void* LoadServer(const std::string& path) {
    // Held across the lookup and dlopen, so two threads asking for one path cannot both load it.
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    std::lock_guard hold(lock);
    if (const auto it = loaded.find(path); it != loaded.end()) return it->second;
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps one
    // server's symbols from resolving those of another.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed load is not remembered, so a later call tries again.
    if (handle != nullptr) loaded.emplace(path, handle);
    return handle;
}

template <class Fn>
Fn* Entry(const std::string& path, const char* name) {
    void* handle = LoadServer(path);
    return handle == nullptr ? nullptr : reinterpret_cast<Fn*>(dlsym(handle, name));
}

// The server is loaded by its full path, which is what it registers.
HRESULT CallSelf(const std::string& path, const char* name) {
    std::error_code ec;
    // canonical needs an existing file and resolves links and relative parts, so different
    // spellings of a path share one table entry.
    const std::filesystem::path full = std::filesystem::canonical(path, ec);
    if (ec) return CO_E_DLLNOTFOUND;
    DllSelfFn* entry = Entry<DllSelfFn>(full.string(), name);
    return entry == nullptr ? CO_E_DLLNOTFOUND : entry();
}

}  // namespace

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

HRESULT RegisterServer(const std::string& path) { return CallSelf(path, "DllRegisterServer"); }
HRESULT UnregisterServer(const std::string& path) { return CallSelf(path, "DllUnregisterServer"); }

std::optional<Guid> ClsidFromProgId(std::string_view progId) {
    const auto registry = Registry::Open();
    // A backslash would make the ProgID name a deeper key than one directly below the root.
    if (!registry || progId.find('\\') != std::string_view::npos) return std::nullopt;
    const auto text = registry->GetValue(std::string(progId) + "\\CLSID");
    return text ? ParseGuid(*text) : std::nullopt;
}

HRESULT GetClassObject(const Guid& clsid, std::shared_ptr<ClassFactory>* out) {
    // Cleared first so that every failure return leaves the caller with null.
    out->reset();
    const auto registry = Registry::Open();
    if (!registry) return REGDB_E_CLASSNOTREG;
    const auto path = registry->GetValue("CLSID\\" + ToString(clsid) + "\\InprocServer32");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFn* entry = Entry<DllGetClassObjectFn>(*path, "DllGetClassObject");
    if (entry == nullptr) return CO_E_DLLNOTFOUND;
    std::shared_ptr<Unknown> object;
    if (const HRESULT hr = entry(clsid, IID_IClassFactory, &object); Failed(hr)) return hr;
    *out = std::dynamic_pointer_cast<ClassFactory>(object);
    // Success from the entry is not enough: the object must also really be a ClassFactory.
    return *out ? S_OK : E_NOINTERFACE;
}

HRESULT CreateInstance(const Guid& clsid, const Guid& iid, std::shared_ptr<Unknown>* out) {
    out->reset();
    std::shared_ptr<ClassFactory> factory;
    if (const HRESULT hr = GetClassObject(clsid, &factory); Failed(hr)) return hr;
    return factory->CreateInstance(iid, out);
}

}  // namespace component
