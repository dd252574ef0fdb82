// The control's self-registration in the class registry: the type library
// ZORLib 1.0 with its two dispatch interfaces, the control class
// "ZOR.ZorCtrl.1" and the property page class "ZOR.ZorPropPage.1".
#pragma once

#include <string>

#include "component/result.h"

namespace zorocx {

// module is the file of the server the classes are loaded from.
// SELFREG_E_TYPELIB when the type library cannot be registered,
// SELFREG_E_CLASS when the classes cannot; else S_OK.
component::HRESULT RegisterZor(const std::string& module);
component::HRESULT UnregisterZor();

}  // namespace zorocx
