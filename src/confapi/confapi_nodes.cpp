// Up-nodes, down-nodes and routes.
#include "confapi/confapi.h"
#include "confapi/confapi_checks.h"
#include "confapi/confapi_convert.h"
#include "confapi/confapi_family.h"

namespace {

std::int32_t FindUp(std::string_view name) { return FindNamed(UpNodes(), &UpNodeRecord::UpName, name); }
std::int32_t FindDown(std::string_view name) { return FindNamed(DownNodes(), &DownNodeRecord::DownName, name); }
std::int32_t FindDest(std::string_view name) { return FindNamed(Routes(), &RouteRecord::DestName, name); }

// The checks read the converted record, so ConvertIn has to run first, and && stops at the first
// step that fails. Add and set both build through here, which holds a node to the same rules
// whichever call brings it in.
bool BuildUpNode(UpNodeRecord& record, const ConfUpNode& node) {
    return ConvertIn(record, node) && CheckConfUpNode(record) == 0 && CheckFileForm(kUpNodeType, &record) == 0;
}

bool BuildDnNode(DownNodeRecord& record, const ConfDnNode& node) {
    return ConvertIn(record, node) && CheckConfDnNode(record) == 0 && CheckFileForm(kDownNodeType, &record) == 0;
}

bool BuildRoute(RouteRecord& record, const ConfRoute& route) {
    return ConvertIn(record, route) && CheckConfRoute(record) == 0 && CheckFileForm(kRouteType, &record) == 0;
}

}  // namespace

extern "C" {

// --- up-nodes ---------------------------------------------------------------

ConfApiResult zor_getupnode(ConfUpNode* node) {
    return GetByKey(node, &ConfUpNode::UpName, UpNodes, &UpNodeRecord::UpName);
}

ConfApiResult zor_addupnode(const ConfUpNode* node) {
    if (!Usable(node)) return kConfFailed;
    // The limit is tested before the name. An add that repeats an existing UpName while the table
    // is full therefore answers kConfFull, not kConfExists.
    if (Full(Config().UpNode.count, CfgSystem()->UpNodeNum)) return kConfFull;
    if (FindUp(FieldView(node->UpName)) >= 0) return kConfExists;
    return AppendRecord<UpNodeRecord>(Config().UpNode, [&](UpNodeRecord& r) { return BuildUpNode(r, *node); });
}

// Hands NodeIsReferenced to DeleteByName as an extra test, as the down-node deletion does. The
// queue and topic deletions pass none.
ConfApiResult zor_delupnode(const char* name) {
    return DeleteByName(name, &NodeConfig::UpNode, UpNodes, &UpNodeRecord::UpName, NodeIsReferenced);
}

// The record is looked up by the UpName inside the argument, so a set cannot rename a node. A
// rename takes a delete and an add.
ConfApiResult zor_setupnode(const ConfUpNode* node) {
    return SetByKey(node, &ConfUpNode::UpName, UpNodes, &UpNodeRecord::UpName, BuildUpNode);
}

// --- down-nodes -------------------------------------------------------------

ConfApiResult zor_getdnnode(ConfDnNode* node) {
    return GetByKey(node, &ConfDnNode::DownName, DownNodes, &DownNodeRecord::DownName);
}

ConfApiResult zor_adddnnode(const ConfDnNode* node) {
    if (!Usable(node)) return kConfFailed;
    if (Full(Config().DownNode.count, CfgSystem()->DnNodeNum)) return kConfFull;
    if (FindDown(FieldView(node->DownName)) >= 0) return kConfExists;
    return AppendRecord<DownNodeRecord>(Config().DownNode, [&](DownNodeRecord& r) { return BuildDnNode(r, *node); });
}

ConfApiResult zor_deldnnode(const char* name) {
    return DeleteByName(name, &NodeConfig::DownNode, DownNodes, &DownNodeRecord::DownName, NodeIsReferenced);
}

// DownNodeIP and DownConnPort, which the API record does not carry, keep
// their values.
ConfApiResult zor_setdnnode(const ConfDnNode* node) {
    return SetByKey(node, &ConfDnNode::DownName, DownNodes, &DownNodeRecord::DownName, BuildDnNode);
}

// --- routes -----------------------------------------------------------------

ConfApiResult zor_getroute(ConfRoute* route) {
    return GetByKey(route, &ConfRoute::DestName, Routes, &RouteRecord::DestName);
}

ConfApiResult zor_addroute(const ConfRoute* route) {
    if (!Usable(route)) return kConfFailed;
    if (Full(Config().Route.count, CfgSystem()->RouteNum)) return kConfFull;
    if (FindDest(FieldView(route->DestName)) >= 0) return kConfExists;
    std::string_view via = FieldView(route->RouteNodeName);
    // The next hop must be an existing node, so nodes are added before the routes through them.
    // Route destinations are not searched: if "B" exists only as a DestName, a route to "A" via
    // "B" gives kConfInvalid. A send queue's destination, by contrast, may be a route's DestName.
    if (FindUp(via) < 0 && FindDown(via) < 0) return kConfInvalid;
    return AppendRecord<RouteRecord>(Config().Route, [&](RouteRecord& r) { return BuildRoute(r, *route); });
}

// Send queues can name a DestName as their destination, so a route may be in use by name.
// RouteIsReferenced is passed for this deletion.
ConfApiResult zor_delroute(const char* name) {
    return DeleteByName(name, &NodeConfig::Route, Routes, &RouteRecord::DestName, RouteIsReferenced);
}

ConfApiResult zor_setroute(const ConfRoute* route) {
    return SetByKey(route, &ConfRoute::DestName, Routes, &RouteRecord::DestName, BuildRoute);
}

}  // extern "C"
