// The static description of a type library: its dispatch interfaces with
// their members (dispatch id, name, type, kind) and the class that names
// them as its default and source interfaces. Hosts look members up by name
// without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "component/guid.h"
#include "component/variant.h"

namespace component {

using DispId = int32_t;

enum class MemberKind : uint8_t {
    Property,  // read and written
    Constant,  // read; a write is accepted and ignored
    Method,    // called; type is its result's (Empty: none)
};

struct ParamDesc {
    std::string_view name;
    VarType type;
};

struct MemberDesc {
    DispId id;
    std::string_view name;
    MemberKind kind;
    VarType type;
    std::span<const ParamDesc> params = {};
};

struct InterfaceDesc {
    Guid iid;
    std::string_view name;
    std::string_view helpString;
    std::span<const MemberDesc> members;
};

struct CoClassDesc {
    Guid clsid;
    std::string_view name;
    std::string_view helpString;
    const InterfaceDesc* defaultInterface;
    const InterfaceDesc* defaultSource;
};

struct TypeLibDesc {
    Guid libid;
    std::string_view name;
    uint16_t major;
    uint16_t minor;
    std::string_view helpFile;
    std::string_view helpString;
    std::span<const Guid> imports;  // libraries it imports
    std::span<const CoClassDesc> classes;
};

// The member of that name (any case) or dispatch id.
const MemberDesc* FindMember(const InterfaceDesc& desc, std::string_view name);
const MemberDesc* FindMember(const InterfaceDesc& desc, DispId id);

// The standard OLE automation library that type libraries import.
inline constexpr Guid LIBID_StdOle{0x00020430, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace component
