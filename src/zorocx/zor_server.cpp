// The server's entry points: the control's class object, and the
// self-registration of the module that holds this code.
#include "component/server.h"
#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"
#include "zorocx/zor_register.h"

namespace zorocx {

using namespace component;

namespace {

class ZorFactory final : public ClassFactory {
public:
    HRESULT QueryInterface(const Guid& iid, std::shared_ptr<Unknown>* out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = shared_from_this();
            return S_OK;
        }
        out->reset();
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(const Guid& iid, std::shared_ptr<Unknown>* out) override {
        const std::shared_ptr<Unknown> control = CZorCtrl::Create();
        return control->QueryInterface(iid, out);
    }
};

}  // namespace

}  // namespace zorocx

using zorocx::CLSID_Zor;

extern "C" {

// The property page exists only in the registry: there is no window to
// show it in, so it has no class object.
component::HRESULT DllGetClassObject(const component::Guid& clsid, const component::Guid& iid,
                                     std::shared_ptr<component::Unknown>* out) {
    if (clsid != CLSID_Zor) {
        out->reset();
        return component::CLASS_E_CLASSNOTAVAILABLE;
    }
    const std::shared_ptr<component::Unknown> factory = std::make_shared<zorocx::ZorFactory>();
    return factory->QueryInterface(iid, out);
}

component::HRESULT DllCanUnloadNow() {
    return zorocx::LiveControls() == 0 ? component::S_OK : component::S_FALSE;
}

component::HRESULT DllRegisterServer() {
    return zorocx::RegisterZor(component::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

component::HRESULT DllUnregisterServer() { return zorocx::UnregisterZor(); }

}  // extern "C"
