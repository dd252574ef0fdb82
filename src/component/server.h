// An in-process server: a shared library that exports its class objects
// and its self-registration by these names, with C linkage.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "component/interfaces.h"

namespace component {

using DllGetClassObjectFn = HRESULT(const Guid& clsid, const Guid& iid, std::shared_ptr<Unknown>* out);
using DllSelfFn = HRESULT();  // DllRegisterServer, DllUnregisterServer, DllCanUnloadNow

// The file of the loaded module that holds address ("" when unknown).
std::string ModulePathOf(const void* address);

// Loads the server at path (once; a server is never unloaded, since its
// objects' code must outlive every reference a host still holds) and calls
// its DllRegisterServer or DllUnregisterServer. CO_E_DLLNOTFOUND when it
// does not load or lacks the entry.
HRESULT RegisterServer(const std::string& path);
HRESULT UnregisterServer(const std::string& path);

// The class of a ProgID ("ZOR.ZorCtrl.1") as the registry maps it.
std::optional<Guid> ClsidFromProgId(std::string_view progId);
// The class object of clsid from the server its InprocServer32 key names:
// REGDB_E_CLASSNOTREG without a registration, CO_E_DLLNOTFOUND when the
// server does not load.
HRESULT GetClassObject(const Guid& clsid, std::shared_ptr<ClassFactory>* out);
// A new object of clsid as iid, made by its class object.
HRESULT CreateInstance(const Guid& clsid, const Guid& iid, std::shared_ptr<Unknown>* out);

}  // namespace component
