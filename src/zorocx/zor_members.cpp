/*
 * Holds the tables that describe the control to its callers and tie each dispatch id to code or
 * data: a property to a field, a constant to a value, a method to a member function. CZorCtrl
 * looks ids up here instead of switching on them, so one row both publishes a member and connects
 * it. DZorDesc joins the three tables into one interface description, and ZorLibDesc combines that
 * with the event interface into the type library. The descriptions are built on first use and last
 * until the program ends, since they are handed out by reference.
 */
#include "zorocx/zor_members.h"

#include <vector>

#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"

namespace zorocx {

using component::MemberDesc;
using component::MemberKind;
using component::ParamDesc;
using component::VarType;
using P = ZorProperties;

namespace {

// dispid = position in the interface.
const PropertyEntry kProperties[] = {
    {1, "MsgType", &P::MsgType},         {2, "MsgName", &P::MsgName},
    {3, "UsrContext", &P::UsrContext},   {4, "RemoveFileFlag", &P::RemoveFileFlag},
    {5, "CompressFlag", &P::CompressFlag}, {6, "CryptFlag", &P::CryptFlag},
    {7, "PriorNo", &P::PriorNo},         {8, "Expiry", &P::Expiry},
    {9, "MsgLen", &P::MsgLen},           {10, "ReportType", &P::ReportType},
    {11, "ReportQName", &P::ReportQName}, {12, "SrcNode", &P::SrcNode},
    {13, "MsgContent", &P::MsgContent},  {14, "CliType", &P::CliType},
    {15, "Id", &P::Id},                  {16, "RgsLoc", &P::RgsLoc},
    {17, "QueName", &P::QueName},        {18, "LogFlag", &P::LogFlag},
    {19, "Time", &P::Time},              {20, "getTimeOut", &P::getTimeOut},
    {21, "TopicName", &P::TopicName},    {22, "PersistFlag", &P::PersistFlag},
    {23, "CTime", &P::CTime},            {24, "CId", &P::CId},
    {25, "CRgsLoc", &P::CRgsLoc},        {26, "strError", &P::strError},
    {27, "EvQName", &P::EvQName},        {28, "EvStyle", &P::EvStyle},
    {29, "EvTime", &P::EvTime},          {30, "EvReason", &P::EvReason},
    {31, "EvFlag", &P::EvFlag},          {32, "LocalNode", &P::LocalNode},
    {33, "DestNode", &P::DestNode},      {34, "DelEvent", &P::DelEvent},
    {35, "flag", &P::flag},              {36, "errno", &P::errNo},
    {37, "stat", &P::stat},
};

constexpr VarType I2 = VarType::I2;
constexpr VarType I4 = VarType::I4;

// The event bits are those of the node's event styles.
const ConstantEntry kConstants[] = {
    {38, "BUFMSG", I2, 0},          {39, "FILEMSG", I2, 1},          {40, "EVENTMSG", I2, 2},
    {41, "MSGNAMELEN", I2, 48},     {42, "NAMELEN", I2, 20},         {43, "USRCONTEXTLEN", I2, 64},
    {44, "PRIORLOW", I2, 2},        {45, "PRIORNORMAL", I2, 4},      {46, "PRIORHIGH", I2, 6},
    {47, "VERSIONIDSIZE", I2, 4},   {48, "ESTMOUT", I4, 0x1},        {49, "ERTMOUT", I4, 0x2},
    {50, "EBSNDFAIL", I4, 0x4},     {51, "ESNDFAIL", I4, 0x8},       {52, "EKRCVFAIL", I4, 0x10},
    {53, "ERECEIVE", I4, 0x40},     {54, "ERCVOVER", I4, 0x80},      {55, "EAPRCV", I4, 0x100},
    {56, "EDELETE", I4, 0x200},     {57, "EKBEGINSND", I4, 0x400},   {58, "ESNDOVER", I4, 0x800},
    {59, "ECONNECT", I4, 0x1000},   {60, "EOFFLINE", I4, 0x2000},    {61, "EWAITACKTMOUT", I4, 0x4000},
    {62, "EWAITDEALTMOUT", I4, 0x8000}, {63, "EAPDEAD", I4, 0x100000}, {64, "QNAMELEN", I2, 40},
    {65, "ECHKRCVEND", I4, 0x10000}, {66, "StatAll", I2, -1},        {67, "StatSndQWaiting", I2, 0},
    {68, "StatSndQSending", I2, 1}, {69, "StatRcvQReceiving", I2, 0}, {70, "StatRcvQReady", I2, 1},
};

using C = CZorCtrl;
constexpr VarType Bool = VarType::Bool;
// Marks a method without a result; Invoke's default branch answers it with an empty Variant.
constexpr VarType None = VarType::Empty;

// The ids go on from the constants, which end at 70, and only AboutBox has an id outside the run.
// Scripts may call a method by number ("73" is zorPutMsg), so existing ids must not move; a new
// method needs a free one. Every entry has the same shape, no arguments and an int result, because
// Invoke calls them all through one pointer type. The third column decides how that int is shown
// to the caller.
const MethodEntry kMethods[] = {
    {71, "zorLogin", I2, &C::zorLogin},
    {72, "zorLogout", I2, &C::zorLogout},
    {73, "zorPutMsg", I2, &C::zorPutMsg},
    {74, "Start", Bool, &C::Start},
    {75, "Stop", Bool, &C::Stop},
    {76, "zorBegin", I2, &C::zorBegin},
    {77, "zorCommit", I2, &C::zorCommit},
    {78, "zorRollBack", I2, &C::zorRollBack},
    {79, "zorConn", I2, &C::zorConn},
    {80, "zorDisconn", I2, &C::zorDisconn},
    {81, "zorGetMsg", I2, &C::zorGetMsg},
    {82, "zorPub", I2, &C::zorPub},
    {83, "zorDelPub", I2, &C::zorDelPub},
    {84, "zorSub", I2, &C::zorSub},
    {85, "zorDelSub", I2, &C::zorDelSub},
    {86, "zorGetSubMsg", I2, &C::zorGetSubMsg},
    {87, "zorGetErr", I2, &C::zorGetErr},
    {88, "zorGetEvent", I2, &C::zorGetEvent},
    {89, "zorGetLocalNode", I2, &C::zorGetLocalNode},
    {90, "zorTestLine", I2, &C::zorTestLine},
    {91, "zorDelMsg", I2, &C::zorDelMsg},
    {92, "zorClear", None, &C::zorClear},
    {93, "zorChkSys", I2, &C::zorChkSys},
    {94, "zorGetSndQStat", I2, &C::zorGetSndQStat},
    {95, "zorGetRcvQStat", I2, &C::zorGetRcvQStat},
    {DISPID_ABOUTBOX, "AboutBox", None, &C::AboutBox},
};

constexpr VarType Text = VarType::Bstr;

// The event's arguments in the order a host's handler declares them. Handlers are written against
// this order and these types, so moving or retyping an entry breaks them.
const ParamDesc kZorMsgDealParams[] = {
    {"MsgType", I2},     {"MsgName", Text},     {"MsgLen", I4},      {"MsgContent", Text},
    {"Expiry", I4},      {"SrcNode", Text},     {"ReportQName", Text}, {"UsrContext", Text},
    {"Time", I4},        {"Id", I2},            {"RgsLoc", I2},
};

// The event interface has this single member, and it returns nothing to the control.
const MemberDesc kEventMembers[] = {
    {DISPID_ZorMsgDeal, "ZorMsgDeal", MemberKind::Method, VarType::Empty, kZorMsgDealParams},
};

// Flattens the tables in the order of their ids: properties, constants, methods. No parameter list
// is given for any of them, which agrees with Invoke refusing arguments except for the one value
// of a put.
std::vector<MemberDesc> DZorMembers() {
    std::vector<MemberDesc> members;
    // The type is derived from the field itself and not written in the table, so the published
    // type cannot drift from the stored one.
    for (const PropertyEntry& p : kProperties)
        members.push_back({p.id, p.name, MemberKind::Property, TypeOf(p.field)});
    for (const ConstantEntry& c : kConstants) members.push_back({c.id, c.name, MemberKind::Constant, c.type});
    for (const MethodEntry& m : kMethods) members.push_back({m.id, m.name, MemberKind::Method, m.result});
    return members;
}

}  // namespace

std::span<const PropertyEntry> Properties() { return kProperties; }
std::span<const ConstantEntry> Constants() { return kConstants; }
std::span<const MethodEntry> Methods() { return kMethods; }

// Maps the alternative held by the field variant to its Variant type, so the array must follow the
// order in which PropertyField lists its alternatives. Index 1, for example, gives I4: PutProperty
// then converts the value to I4 and reads it with i4(). If the order differed, the conversion and
// the read would disagree, and a new alternative without an entry here would index past the array.
VarType TypeOf(const PropertyField& field) {
    static constexpr VarType kTypes[] = {VarType::I2, VarType::I4, VarType::Bstr, VarType::Bool};
    return kTypes[field.index()];
}

const component::InterfaceDesc& DZorDesc() {
    // Statics in a function are initialised once, in order and safely between threads, so members
    // is complete before desc is made from it.
    static const std::vector<MemberDesc> members = DZorMembers();
    static const component::InterfaceDesc desc{DIID__DZor, "_DZor", "Dispatch interface for Zor Control", members};
    return desc;
}

// The control's constructor passes this to its SinkList, so the connection point and the type
// library describe the event from one source.
const component::InterfaceDesc& DZorEventsDesc() {
    static const component::InterfaceDesc desc{DIID__DZorEvents, "_DZorEvents", "Event interface for Zor Control",
                                               kEventMembers};
    return desc;
}

const component::TypeLibDesc& ZorLibDesc() {
    // Names the interface the control implements and the one it raises events on. Taking these
    // addresses builds both descriptions first if they do not exist yet, and they stay valid
    // because both are static.
    static const component::CoClassDesc classes[] = {
        {CLSID_Zor, "Zor", "Zor Control", &DZorDesc(), &DZorEventsDesc()}};
    // The standard OLE automation library, the only one this type library imports.
    static constexpr component::Guid imports[] = {component::LIBID_StdOle};
    static const component::TypeLibDesc desc{LIBID_ZORLib, "ZORLib", kVersionMajor, kVersionMinor, "zor.hlp",
                                             "zor ActiveX Control module", imports, classes};
    return desc;
}

}  // namespace zorocx
