// The control's dispatch interface as a host sees it: every property,
// constant and method by name (in any case) and dispatch id, with its type
// and start value; the event and the type library; drawing, size, the
// saved state and the About box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "component/draw.h"
#include "component/ui_sink.h"
#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"
#include "zorocx/zor_members.h"

namespace {

using namespace component;
using namespace zorocx;

// The lambda takes its argument as unsigned char because std::tolower is undefined for negative
// values other than EOF, which a plain char above 0x7F can be.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Reads with EXPECT rather than ASSERT because a fatal assertion cannot stand in a function that
// returns a value. After a failed read the test goes on with whatever v holds, and the id in the
// message tells which member it was.
Variant Get(CZorCtrl& c, DispId id) {
    Variant v;
    EXPECT_EQ(c.Invoke(id, InvokeKind::PropertyGet, {}, &v), S_OK) << id;
    return v;
}

// Hands the HRESULT back unchecked, since tests expect refusals as well as successes. The value
// goes in as a span of one over the caller's object.
HRESULT Put(CZorCtrl& c, DispId id, const Variant& value) {
    Variant ignored;
    return c.Invoke(id, InvokeKind::PropertyPut, {&value, 1}, &ignored);
}

// A failed lookup that leaves id alone returns 0, which is no id in the tables below, so the
// caller's comparison fails too.
DispId IdOf(CZorCtrl& c, std::string_view name) {
    DispId id = 0;
    EXPECT_EQ(c.GetIDsOfNames(name, &id), S_OK) << name;
    return id;
}

// One row shape serves all three tables. The default for value lets the method rows give only an
// id and a name.
struct Member {
    DispId id;
    const char* name;
    Variant value = {};  // start value of a property, value of a constant
};

// Must stay ahead of kProperties, whose rows copy it: objects of one source file are initialized
// in the order of their definitions.
const Variant kEmpty = Variant::Text("");

// The properties with their start values (those of a new control).
const Member kProperties[] = {
    {1, "MsgType", Variant::I2(0)},        {2, "MsgName", kEmpty},
    {3, "UsrContext", kEmpty},             {4, "RemoveFileFlag", Variant::I2(-1)},
    {5, "CompressFlag", Variant::I2(-1)},  {6, "CryptFlag", Variant::I2(-1)},
    {7, "PriorNo", Variant::I2(-1)},       {8, "Expiry", Variant::I4(1000)},
    {9, "MsgLen", Variant::I4(0)},         {10, "ReportType", Variant::I4(-1)},
    {11, "ReportQName", kEmpty},           {12, "SrcNode", kEmpty},
    {13, "MsgContent", kEmpty},            {14, "CliType", Variant::I2(100)},
    {15, "Id", Variant::I2(-1)},           {16, "RgsLoc", Variant::I2(-1)},
    {17, "QueName", kEmpty},               {18, "LogFlag", Variant::I2(0)},
    {19, "Time", Variant::I4(-100)},       {20, "getTimeOut", Variant::I2(30)},
    {21, "TopicName", kEmpty},             {22, "PersistFlag", Variant::I2(0)},
    {23, "CTime", Variant::I4(-100)},      {24, "CId", Variant::I2(-1)},
    {25, "CRgsLoc", Variant::I2(-1)},      {26, "strError", kEmpty},
    {27, "EvQName", kEmpty},               {28, "EvStyle", Variant::I4(-1)},
    {29, "EvTime", Variant::I4(0)},        {30, "EvReason", kEmpty},
    {31, "EvFlag", kEmpty},                {32, "LocalNode", kEmpty},
    {33, "DestNode", kEmpty},              {34, "DelEvent", Variant::Bool(false)},
    {35, "flag", Variant::I2(0)},          {36, "errno", Variant::I2(0)},
    {37, "stat", Variant::I2(-1)},
};

// The ids run on from the properties, 38 to 70 without a gap. Values are not unique, for example
// StatSndQWaiting and StatRcvQReceiving are both 0, so only the name or the id identifies a
// constant.
const Member kConstants[] = {
    {38, "BUFMSG", Variant::I2(0)},          {39, "FILEMSG", Variant::I2(1)},
    {40, "EVENTMSG", Variant::I2(2)},        {41, "MSGNAMELEN", Variant::I2(48)},
    {42, "NAMELEN", Variant::I2(20)},        {43, "USRCONTEXTLEN", Variant::I2(64)},
    {44, "PRIORLOW", Variant::I2(2)},        {45, "PRIORNORMAL", Variant::I2(4)},
    {46, "PRIORHIGH", Variant::I2(6)},       {47, "VERSIONIDSIZE", Variant::I2(4)},
    {48, "ESTMOUT", Variant::I4(0x1)},       {49, "ERTMOUT", Variant::I4(0x2)},
    {50, "EBSNDFAIL", Variant::I4(0x4)},     {51, "ESNDFAIL", Variant::I4(0x8)},
    {52, "EKRCVFAIL", Variant::I4(0x10)},    {53, "ERECEIVE", Variant::I4(0x40)},
    {54, "ERCVOVER", Variant::I4(0x80)},     {55, "EAPRCV", Variant::I4(0x100)},
    {56, "EDELETE", Variant::I4(0x200)},     {57, "EKBEGINSND", Variant::I4(0x400)},
    {58, "ESNDOVER", Variant::I4(0x800)},    {59, "ECONNECT", Variant::I4(0x1000)},
    {60, "EOFFLINE", Variant::I4(0x2000)},   {61, "EWAITACKTMOUT", Variant::I4(0x4000)},
    {62, "EWAITDEALTMOUT", Variant::I4(0x8000)}, {63, "EAPDEAD", Variant::I4(0x100000)},
    {64, "QNAMELEN", Variant::I2(40)},       {65, "ECHKRCVEND", Variant::I4(0x10000)},
    {66, "StatAll", Variant::I2(-1)},        {67, "StatSndQWaiting", Variant::I2(0)},
    {68, "StatSndQSending", Variant::I2(1)}, {69, "StatRcvQReceiving", Variant::I2(0)},
    {70, "StatRcvQReady", Variant::I2(1)},
};

// The methods with their result kinds (Empty: none).
const std::pair<Member, VarType> kMethods[] = {
    {{71, "zorLogin"}, VarType::I2},       {{72, "zorLogout"}, VarType::I2},
    {{73, "zorPutMsg"}, VarType::I2},      {{74, "Start"}, VarType::Bool},
    {{75, "Stop"}, VarType::Bool},         {{76, "zorBegin"}, VarType::I2},
    {{77, "zorCommit"}, VarType::I2},      {{78, "zorRollBack"}, VarType::I2},
    {{79, "zorConn"}, VarType::I2},        {{80, "zorDisconn"}, VarType::I2},
    {{81, "zorGetMsg"}, VarType::I2},      {{82, "zorPub"}, VarType::I2},
    {{83, "zorDelPub"}, VarType::I2},      {{84, "zorSub"}, VarType::I2},
    {{85, "zorDelSub"}, VarType::I2},      {{86, "zorGetSubMsg"}, VarType::I2},
    {{87, "zorGetErr"}, VarType::I2},      {{88, "zorGetEvent"}, VarType::I2},
    {{89, "zorGetLocalNode"}, VarType::I2}, {{90, "zorTestLine"}, VarType::I2},
    {{91, "zorDelMsg"}, VarType::I2},      {{92, "zorClear"}, VarType::Empty},
    {{93, "zorChkSys"}, VarType::I2},      {{94, "zorGetSndQStat"}, VarType::I2},
    {{95, "zorGetRcvQStat"}, VarType::I2}, {{-552, "AboutBox"}, VarType::Empty},
};

// A value of the same type that differs from v.
Variant Other(const Variant& v) {
    // The steps make a lost or narrowed write visible. Adding 70000 takes each I4 start value past
    // the 16-bit range, so Expiry goes from 1000 to 71000, which a property held in 16 bits could
    // not give back. The I2 step stays small: -1 becomes 6 and 100 becomes 107.
    switch (v.type()) {
        case VarType::I2: return Variant::I2(static_cast<int16_t>(v.i2() + 7));
        case VarType::I4: return Variant::I4(v.i4() + 70000);
        case VarType::Bool: return Variant::Bool(!v.boolean());
        // Text gains an ASCII letter and a character of three UTF-8 bytes, so a property that kept
        // only ASCII would fail the comparison.
        default: return Variant::Text(v.text() + "x\xE4\xBD\xA0");
    }
}

// One control serves the whole loop, and each start value is read before its own write. A write
// that also changed a property further down the table would therefore show there as a wrong start
// value.
TEST(ZorMembers, EveryPropertyHasItsIdTypeAndStartValueAndKeepsWhatIsWritten) {
    const auto c = CZorCtrl::Create();
    EXPECT_EQ(c->IsDirty(), S_FALSE);
    for (const Member& m : kProperties) {
        EXPECT_EQ(IdOf(*c, m.name), m.id);
        EXPECT_EQ(IdOf(*c, Lower(m.name)), m.id);
        EXPECT_EQ(Get(*c, m.id), m.value) << m.name;
        const Variant changed = Other(m.value);
        EXPECT_EQ(Put(*c, m.id, changed), S_OK) << m.name;
        EXPECT_EQ(Get(*c, m.id), changed) << m.name;
    }
    EXPECT_EQ(c->IsDirty(), S_OK);
    // The loops in this file find each table row by name; this count adds that the type
    // information holds nothing beyond them: 37 properties, 33 constants and 26 methods make 96.
    EXPECT_EQ(std::size(kProperties) + std::size(kConstants) + std::size(kMethods), c->GetTypeInfo().members.size());
}

// A write to a constant succeeds without effect, so a host assigning to one gets no error. It must
// not mark the control as changed either, which the last check covers.
TEST(ZorMembers, ConstantsReadTheirValuesAndIgnoreWrites) {
    const auto c = CZorCtrl::Create();
    for (const Member& m : kConstants) {
        EXPECT_EQ(IdOf(*c, m.name), m.id);
        EXPECT_EQ(Get(*c, m.id), m.value) << m.name;
        // 77 is the value of no constant in the table, so a write that got through would show in
        // the next read.
        EXPECT_EQ(Put(*c, m.id, Variant::I4(77)), S_OK) << m.name;
        EXPECT_EQ(Get(*c, m.id), m.value) << m.name;
    }
    EXPECT_EQ(c->IsDirty(), S_FALSE);
}

// The result kinds are read from the type information, not by calling each method; Stop is the
// only one invoked here.
TEST(ZorMembers, MethodsHaveTheirIdsAndResultKinds) {
    const auto c = CZorCtrl::Create();
    for (const auto& [m, result] : kMethods) {
        EXPECT_EQ(IdOf(*c, m.name), m.id);
        const MemberDesc* desc = FindMember(c->GetTypeInfo(), m.id);
        // Fatal, because the next lines dereference desc.
        ASSERT_NE(desc, nullptr) << m.name;
        EXPECT_EQ(desc->kind, MemberKind::Method) << m.name;
        EXPECT_EQ(desc->type, result) << m.name;
        // A method's id refuses a property write, unlike a constant's id, which accepts it
        // silently.
        EXPECT_EQ(Put(*c, m.id, Variant::I2(1)), DISP_E_MEMBERNOTFOUND) << m.name;
    }
    // Calls and wrong shapes of calls.
    Variant result;
    // No loop was ever started on this control, and Stop still reports True.
    EXPECT_EQ(c->Invoke(75, InvokeKind::Method, {}, &result), S_OK);
    EXPECT_EQ(result, Variant::Bool(true));  // Stop
    const Variant arg = Variant::I2(1);
    // A surplus argument is refused, not ignored.
    EXPECT_EQ(c->Invoke(75, InvokeKind::Method, {&arg, 1}, &result), DISP_E_BADPARAMCOUNT);
    // 96 is one past zorGetRcvQStat, the highest id in use.
    EXPECT_EQ(c->Invoke(96, InvokeKind::Method, {}, &result), DISP_E_MEMBERNOTFOUND);
    DispId id = 0;
    // The name shares its first letters with zorPutMsg, so this also shows that a beginning is not
    // enough for a match.
    EXPECT_EQ(c->GetIDsOfNames("zorPutMessage", &id), DISP_E_UNKNOWNNAME);
    // A write converts to the property's type, or is refused unchanged.
    EXPECT_EQ(Put(*c, 14, Variant::Text("7")), S_OK);
    EXPECT_EQ(Get(*c, 14), Variant::I2(7));
    // 40000 does not fit the I2 of CliType, whose largest value is 32767. This gives a different
    // error from text that is no number, on the next line.
    EXPECT_EQ(Put(*c, 14, Variant::I4(40000)), DISP_E_OVERFLOW);
    EXPECT_EQ(Put(*c, 14, Variant::Text("seven")), DISP_E_TYPEMISMATCH);
    // Still the 7 converted from text above, so neither refused write left a trace.
    EXPECT_EQ(Get(*c, 14), Variant::I2(7));
}

// Every property is first moved off its start value. Without that, a property that was reset could
// not be told from one that was left alone.
TEST(ZorMembers, ClearResetsTheSelectorsAndNothingElse) {
    const auto c = CZorCtrl::Create();
    for (const Member& m : kProperties) ASSERT_EQ(Put(*c, m.id, Other(m.value)), S_OK);
    Variant none;
    ASSERT_EQ(c->Invoke(IdOf(*c, "zorclear"), InvokeKind::Method, {}, &none), S_OK);
    EXPECT_EQ(none, Variant());
    // These 17 names must be spelled exactly as in kProperties, because the set compares case. A
    // misspelled name would make the loop expect that property to keep its changed value.
    const std::set<std::string_view> selectors = {"Time", "CTime", "PriorNo", "CId", "CRgsLoc", "Id", "RgsLoc",
                                                  "RemoveFileFlag", "CompressFlag", "CryptFlag", "EvStyle",
                                                  "ReportType", "SrcNode", "MsgName", "ReportQName",
                                                  "UsrContext", "QueName"};
    for (const Member& m : kProperties)
        EXPECT_EQ(Get(*c, m.id), selectors.contains(m.name) ? m.value : Other(m.value)) << m.name;
}

TEST(ZorTypeLib, DescribesTheInterfacesTheEventAndTheClass) {
    const TypeLibDesc& lib = ZorLibDesc();
    EXPECT_EQ(lib.name, "ZORLib");
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    EXPECT_EQ(lib.helpFile, "zor.hlp");
    EXPECT_EQ(lib.helpString, "zor ActiveX Control module");
    // The size checks are fatal because the elements are indexed right after them.
    ASSERT_EQ(lib.imports.size(), 1u);
    EXPECT_EQ(lib.imports[0], LIBID_StdOle);
    ASSERT_EQ(lib.classes.size(), 1u);
    const CoClassDesc& zor = lib.classes[0];
    EXPECT_EQ(zor.name, "Zor");
    EXPECT_EQ(zor.helpString, "Zor Control");
    EXPECT_EQ(zor.clsid, CLSID_Zor);
    EXPECT_EQ(zor.defaultInterface->helpString, "Dispatch interface for Zor Control");
    EXPECT_EQ(zor.defaultSource->helpString, "Event interface for Zor Control");

    // Event ids are numbered apart from the control's own members: ZorMsgDeal is 1 in the source
    // interface, while 1 is MsgType in the dispatch interface. The lookup therefore has to name
    // the right interface.
    const MemberDesc* event = FindMember(*zor.defaultSource, "ZorMsgDeal");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->id, 1);
    // The order matters as much as the types, since a sink receives the arguments by position;
    // Time, for example, is at index 8.
    const std::pair<const char*, VarType> params[] = {
        {"MsgType", VarType::I2}, {"MsgName", VarType::Bstr}, {"MsgLen", VarType::I4},
        {"MsgContent", VarType::Bstr}, {"Expiry", VarType::I4}, {"SrcNode", VarType::Bstr},
        {"ReportQName", VarType::Bstr}, {"UsrContext", VarType::Bstr}, {"Time", VarType::I4},
        {"Id", VarType::I2}, {"RgsLoc", VarType::I2}};
    ASSERT_EQ(event->params.size(), std::size(params));
    for (size_t k = 0; k < std::size(params); ++k) {
        EXPECT_EQ(event->params[k].name, params[k].first);
        EXPECT_EQ(event->params[k].type, params[k].second);
    }
}

// The last argument of Draw tells design time from run time. At run time the call still returns
// S_OK but records no drawing.
TEST(ZorView, DrawsOnlyAtDesignTimeAndKeepsItsSize) {
    const auto c = CZorCtrl::Create();
    const Rect bounds{0, 0, 28, 20};
    RecordingDrawContext running;
    EXPECT_EQ(c->Draw(running, bounds, false), S_OK);
    EXPECT_TRUE(running.calls().empty());
    RecordingDrawContext design;
    EXPECT_EQ(c->Draw(design, bounds, true), S_OK);
    // The calls are compared as a list of texts, so their order counts: the edge comes before the
    // bitmap, and both fill the whole bounds.
    EXPECT_EQ(design.calls(), (std::vector<std::string>{"DrawEdge (0,0,28,20) edge=0x5 flags=0x200F",
                                                        "RenderBitmap 1 (0,0,28,20)"}));
    EXPECT_EQ(c->GetExtent(), (Size{28, 20}));
    // The size is fixed: a request for another one fails and leaves 28 by 20 in place.
    EXPECT_EQ(c->SetExtent({100, 100}), E_FAIL);
    EXPECT_EQ(c->GetExtent(), (Size{28, 20}));
}

// Property values do not survive saving and loading. A write marks the control as changed, yet the
// bytes saved afterwards equal those of a fresh control.
TEST(ZorPersist, SavesItsVersionAndStockStateButNoProperty) {
    const auto fresh = CZorCtrl::Create();
    std::vector<uint8_t> saved;
    ASSERT_EQ(fresh->Save(&saved), S_OK);
    EXPECT_EQ(saved, (std::vector<uint8_t>{0, 0, 1, 0, 28, 0, 0, 0, 20, 0, 0, 0}));

    const auto changed = CZorCtrl::Create();
    ASSERT_EQ(Put(*changed, 17, Variant::Text("LOCALQ")), S_OK);
    EXPECT_EQ(changed->IsDirty(), S_OK);
    std::vector<uint8_t> again;
    ASSERT_EQ(changed->Save(&again), S_OK);
    EXPECT_EQ(again, saved);
    // A successful save clears the changed mark, although the new QueName is not among the saved
    // bytes.
    EXPECT_EQ(changed->IsDirty(), S_FALSE);

    const auto loaded = CZorCtrl::Create();
    EXPECT_EQ(loaded->Load(saved), S_OK);
    // Loading leaves QueName at its start value and does not bring back LOCALQ, which was set on
    // the control saved last.
    EXPECT_EQ(Get(*loaded, 17), kEmpty);
    std::vector<uint8_t> major2 = saved;
    // Byte 2 holds the major version. Raising it from 1 to 2 makes Load refuse the state.
    major2[2] = 2;
    EXPECT_EQ(loaded->Load(major2), E_FAIL);
    // The first 5 of the 12 saved bytes are a truncated state, which fails as a whole.
    EXPECT_EQ(loaded->Load(std::span(saved).first(5)), E_FAIL);
}

TEST(ZorUi, AboutBoxShowsTheControlsVersion) {
    // The sink is one instance shared by the process, so boxes recorded by earlier tests have to
    // go before the count below can be 1.
    UiSink::Instance().Clear();
    const auto c = CZorCtrl::Create();
    Variant none;
    ASSERT_EQ(c->Invoke(DISPID_ABOUTBOX, InvokeKind::Method, {}, &none), S_OK);
    const auto shown = UiSink::Instance().Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "About Zor Control");
    EXPECT_EQ(shown[0].text, "Zor Control, Version 1.0");
}

}  // namespace
