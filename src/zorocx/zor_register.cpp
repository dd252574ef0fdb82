/*
 * Registers and removes the control's type library, interfaces and classes in the class registry.
 * Registration first builds lists of values as plain data, then Write stores them in order;
 * removal deletes whole keys by path. Both directions handle the type library before the classes,
 * and the result code tells which half failed. Key paths are built separately for the two
 * directions, so a key added to one needs its counterpart in the other.
 */
#include "zorocx/zor_register.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "component/registry.h"
#include "zorocx/zor_ids.h"
#include "zorocx/zor_members.h"

namespace zorocx {

using namespace component;

namespace {

// The dispatch interfaces' calls are carried by the standard dispatch
// marshaler.
constexpr Guid kDispatchMarshaler{0x00020420, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Several entries may share a key under different names, as InprocServer32 does with the module
// path and ThreadingModel.
struct Value {
    std::string key;
    std::string name;  // empty: the key's default value
    std::string text;
};

// Gives the key of one library version, ending in "\1.0" for major 1 and minor 0. Registration and
// removal both call it, so they agree on the path.
std::string TypeLibKey() {
    const TypeLibDesc& lib = ZorLibDesc();
    return "TypeLib\\" + ToString(lib.libid) + "\\" + std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

std::vector<Value> TypeLibValues(const std::string& module) {
    const TypeLibDesc& lib = ZorLibDesc();
    const std::string key = TypeLibKey();
    // Below the version key, "0" is the language-neutral locale and "linux" the platform whose
    // library file is named, here the module itself.
    std::vector<Value> values = {
        {key, "", std::string(lib.helpString)},
        {key + "\\0\\linux", "", module},
        {key + "\\FLAGS", "", "2"},  // a library of controls
        {key + "\\HELPDIR", "", std::filesystem::path(module).parent_path().string()},
    };
    for (const InterfaceDesc* desc : {&DZorDesc(), &DZorEventsDesc()}) {
        const std::string iface = "Interface\\" + ToString(desc->iid);
        values.push_back({iface, "", std::string(desc->name)});
        values.push_back({iface + "\\ProxyStubClsid32", "", ToString(kDispatchMarshaler)});
        values.push_back({iface + "\\TypeLib", "", ToString(lib.libid)});
        // Names the version subkey under the library's key, so this fixed text must change along
        // with the major and minor numbers that TypeLibKey uses.
        values.push_back({iface + "\\TypeLib", "Version", "1.0"});
    }
    return values;
}

// Serves both the control and the property page. The links run both ways: the class key names its
// ProgID, and the ProgID key names its CLSID. "Apartment" has an object's calls made on the thread
// of the apartment that created it.
std::vector<Value> ClassValues(const Guid& clsid, const std::string& progId, const std::string& name,
                               const std::string& module) {
    const std::string key = "CLSID\\" + ToString(clsid);
    return {
        {key, "", name},
        {key + "\\InprocServer32", "", module},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {key + "\\ProgID", "", progId},
        {progId, "", name},
        {progId + "\\CLSID", "", ToString(clsid)},
    };
}

std::vector<Value> ControlValues(const std::string& module) {
    std::vector<Value> values = ClassValues(CLSID_Zor, kCtrlProgId, kTypeName, module);
    const std::string key = "CLSID\\" + ToString(CLSID_Zor);
    // These entries apply to the control but not to the page. MiscStatus has a default of 0, and
    // its subkey "1" gives the status bits for the content aspect of drawing.
    const std::vector<Value> more = {
        {key + "\\ToolboxBitmap32", "", module + ", " + std::to_string(kBitmapId)},
        {key + "\\MiscStatus", "", "0"},
        {key + "\\MiscStatus\\1", "", std::to_string(kMiscStatus)},
        {key + "\\TypeLib", "", ToString(LIBID_ZORLib)},
        {key + "\\Version", "", std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor)},
    };
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Stops at the first value that fails; the ones before it stay written.
bool Write(const Registry& registry, const std::vector<Value>& values) {
    for (const Value& v : values)
        if (Failed(registry.SetValue(v.key, v.name, v.text))) return false;
    return true;
}

bool Remove(const Registry& registry, std::initializer_list<std::string> keys) {
    bool ok = true;
    // The delete stands left of && so that it runs even after an earlier failure. With ok first,
    // one failed key would keep the rest from being tried.
    for (const std::string& key : keys) ok = Succeeded(registry.DeleteKey(key)) && ok;
    return ok;
}

}  // namespace

HRESULT RegisterZor(const std::string& module) {
    const auto registry = Registry::Open();
    // A registry that can't be opened is reported as a type library failure, since that is the
    // first step.
    if (!registry || !Write(*registry, TypeLibValues(module))) return SELFREG_E_TYPELIB;
    std::vector<Value> classes = ControlValues(module);
    const std::vector<Value> page = ClassValues(CLSID_ZorPropPage, kPageProgId, kPageName, module);
    classes.insert(classes.end(), page.begin(), page.end());
    // The control key's "Control" subkey marks it as a control.
    if (!Write(*registry, classes) ||
        Failed(registry->CreateKey("CLSID\\" + ToString(CLSID_Zor) + "\\Control")))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT UnregisterZor() {
    const auto registry = Registry::Open();
    if (!registry) return SELFREG_E_TYPELIB;
    // The classes are left untouched when this step fails, because the function returns before
    // reaching them.
    if (!Remove(*registry, {TypeLibKey(), "Interface\\" + ToString(DIID__DZor),
                            "Interface\\" + ToString(DIID__DZorEvents)}))
        return SELFREG_E_TYPELIB;
    // The library's key goes once no other version is left under it.
    registry->DeleteKeyIfEmpty("TypeLib\\" + ToString(LIBID_ZORLib));
    // The ProgID keys stand at the top level, outside the CLSID keys, so they must be deleted by
    // name.
    if (!Remove(*registry, {"CLSID\\" + ToString(CLSID_Zor), std::string(kCtrlProgId),
                            "CLSID\\" + ToString(CLSID_ZorPropPage), std::string(kPageProgId)}))
        return SELFREG_E_CLASS;
    return S_OK;
}

}  // namespace zorocx
