// The members of the control's dispatch interface _DZor (properties,
// read-only constants, methods) and of its event interface _DZorEvents,
// and the type library ZORLib that describes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "component/typelib.h"
#include "zorocx/zor_properties.h"

namespace zorocx {

class CZorCtrl;

using PropertyField = std::variant<int16_t ZorProperties::*, int32_t ZorProperties::*,
                                   std::string ZorProperties::*, bool ZorProperties::*>;

struct PropertyEntry {
    component::DispId id;
    std::string_view name;
    PropertyField field;
};

struct ConstantEntry {
    component::DispId id;
    std::string_view name;
    component::VarType type;
    int32_t value;
};

struct MethodEntry {
    component::DispId id;
    std::string_view name;
    component::VarType result;  // Empty: none; Bool: call's non-zero is TRUE
    int (CZorCtrl::*call)();
};

std::span<const PropertyEntry> Properties();
std::span<const ConstantEntry> Constants();
std::span<const MethodEntry> Methods();

component::VarType TypeOf(const PropertyField& field);

inline constexpr component::DispId DISPID_ZorMsgDeal = 1;
inline constexpr component::DispId DISPID_ABOUTBOX = -552;

const component::InterfaceDesc& DZorDesc();
const component::InterfaceDesc& DZorEventsDesc();
const component::TypeLibDesc& ZorLibDesc();

}  // namespace zorocx
