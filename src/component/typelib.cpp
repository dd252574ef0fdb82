/*
 * Looks up a member by name or by dispatch id with a linear search. The first match wins, and the
 * pointer returned refers into the description's own member array.
 */
#include "component/typelib.h"

#include <algorithm>

#include "component/same_name.h"

namespace component {

const MemberDesc* FindMember(const InterfaceDesc& desc, std::string_view name) {
    const auto it = std::ranges::find_if(desc.members, [&](const MemberDesc& m) { return SameName(m.name, name); });
    return it == desc.members.end() ? nullptr : &*it;
}

const MemberDesc* FindMember(const InterfaceDesc& desc, DispId id) {
    const auto it = std::ranges::find(desc.members, id, &MemberDesc::id);
    return it == desc.members.end() ? nullptr : &*it;
}

}  // namespace component
