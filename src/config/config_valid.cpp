/*
 * Decides whether the records in memory form a configuration the node can accept and the text file
 * can carry there and back. CheckNodeConfig runs a chain of checks, from single fields through
 * counts and ports to names and the references between records, and stops at the first fault,
 * which Verdict holds. The order matters, because later checks use node names and program flags
 * collected by earlier ones and rely on ranges already tested. RefuseInvalidConfig turns a fault
 * into a logged refusal, while RecordFormProblem applies just the file-form tests to a single
 * record.
 */
#include "config/config_valid.h"

#include <climits>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config/config_checks.h"
#include "config/config_log.h"
#include "config/parafile.h"
#include "config/parafile_state.h"

namespace {

constexpr std::int64_t kMaxPort = 65535;
constexpr std::int64_t kMinListenPort = 101;
// A queue of no records can take no message.
constexpr std::int64_t kMinQueueRecords = 1;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

template <std::size_t N>
std::string_view Text(const char (&field)[N]) {
    // The view points into the record and stops at the field's end even without a terminator. It
    // goes stale once the records are moved or freed.
    return {field, strnlen(field, N)};
}

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

// The line the writer makes of a field: "key = value\t\t# comment".
std::size_t WrittenLineLength(const FieldDef& field, std::size_t valueLength) {
    // The 3 is " = " and the 4 is two tabs plus "# ". A key of 8, a value of 10 and a comment of
    // 20 characters make 8 + 3 + 10 + 4 + 20 = 45.
    return field.Key.size() + 3 + valueLength + 4 + field.Comment.size();
}

// A keyword list and the bits stored beside it: the reader sets the bits
// from a non-empty list and leaves them 0 otherwise.
bool KeywordsAgree(KeywordListResult (*parse)(std::string_view), std::string_view text, std::int32_t bits) {
    // The empty text must be caught before parsing, because the parser refuses an empty list. For
    // a list such as "SndTmOut|RcvTmOut" the stored bits must be exactly 3.
    if (text.empty()) return bits == 0;
    KeywordListResult r = parse(text);
    return r.Ok && r.Bits == bits;
}

// The first fault found wins; later checks see that one is set and stop.
class Verdict {
public:
    bool Failed() const { return !v_.Ok(); }
    // Returns false in every case, so a check can record its fault and stop in one return
    // statement. A second fault does not replace the first.
    bool Fail(ConfigFault fault, std::string reason) {
        if (v_.Ok()) v_ = {fault, std::move(reason)};
        return false;
    }
    bool Invalid(std::string reason) { return Fail(ConfigFault::Invalid, std::move(reason)); }
    // Moves the verdict out, so this is the last call to make on the object.
    ConfigVerdict Take() { return std::move(v_); }

private:
    ConfigVerdict v_;
};

std::string Where(const RecordDef& type, std::int32_t index) {
    // The body record has no name of its own in the schema, hence the fixed word. The index is the
    // zero-based position in the record array.
    if (type.Name.empty()) return "System";
    return std::string(type.Name) + " " + std::to_string(index);
}

// What the writer would write of the field and the reader not read back.
std::string FormProblem(const FieldDef& field, const std::byte* record) {
    // Such a field is settled by the value table alone and returns here, whatever its type, so the
    // text tests below do not apply to it.
    if (field.Constraint == kConstraintValues) {
        // Anything else would be written as a word the reader refuses.
        return FindValueByData(field, record) < 0 ? std::string(field.Key) + " is not one of its values" : "";
    }
    if (field.Type != kFieldString) return {};
    const char* start = reinterpret_cast<const char*>(record + field.Offset);
    // This must come before the view is built: a view made from a bare pointer searches for the
    // terminator and would run past the field.
    if (!std::memchr(start, 0, static_cast<std::size_t>(field.Size)))
        return std::string(field.Key) + " is not terminated in its field";
    std::string_view text(start);
    // The reader ends a line at a line break, a value at "#", and trims
    // blanks: such a text would not come back as it was saved.
    if (text.find_first_of("\r\n#") != std::string_view::npos)
        return std::string(field.Key) + " holds a line break or \"#\"";
    // The test for an empty text comes first because front and back need at least one character.
    if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back())))
        return std::string(field.Key) + " begins or ends with a blank";
    // Key and comment count too, so the longest value allowed differs from field to field. A line
    // of exactly kParaLineSize - 1 characters still passes.
    if (WrittenLineLength(field, text.size()) > kParaLineSize - 1)
        return std::string(field.Key) + " is too long for a line of the file";
    return {};
}

// The file form, and what the reader requires of a value it reads: within
// the schema's limits, and a required text not empty.
std::string FieldProblem(const ConfigSchema& schema, const FieldDef& field, const std::byte* record) {
    // The form comes first, so a plain text field is known to be terminated before its value is
    // compared below.
    if (std::string why = FormProblem(field, record); !why.empty()) return why;
    // One row gives only a lower limit, two rows give a lower and an upper one. An empty text in
    // the first row means that there is no lower limit.
    if (field.Constraint == kConstraintLimits && field.RowCount >= 1) {
        const ValueDef& low = schema.Values[static_cast<std::size_t>(field.FirstRow)];
        // The comparison is positive when the row's value is greater than the record's. A positive
        // result therefore means below the minimum here, and a negative one means above the
        // maximum in the test further down.
        if (!low.Text.empty() && ParaFile_CompareField(field, low, record) > 0)
            return std::string(field.Key) + " is below " + std::string(low.Text);
        if (field.RowCount == 2) {
            const ValueDef& high = schema.Values[static_cast<std::size_t>(field.FirstRow) + 1];
            if (ParaFile_CompareField(field, high, record) < 0)
                return std::string(field.Key) + " is above " + std::string(high.Text);
        }
    }
    // Only texts have an empty state that can be told from a value; a number of 0 is left to the
    // limits.
    if (field.Type == kFieldString && field.Required == 1 && record[field.Offset] == std::byte{0})
        return std::string(field.Key) + " is empty";
    return {};
}

// --- the file form, limits and unique keys of every record ---------------------

bool CheckFields(Verdict& v) {
    const ConfigSchema& schema = KeshUserSchema();
    for (const RecordDef& type : schema.RecordTypes) {
        if (!type.Array) continue;
        const std::int32_t count = type.Array->count;
        // Fields form the outer loop so that one map serves one field across all records of the
        // type. The fault reported is thus the first by field and then by record, and equal values
        // in different record types do not clash.
        for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f) {
            const FieldDef& field = schema.Fields[static_cast<std::size_t>(f)];
            std::unordered_map<std::string_view, std::int32_t> seen;
            for (std::int32_t i = 0; i < count; ++i) {
                const std::byte* record = RecordAt(type, i);
                // Within the count each index should lead to a record; a null here means that
                // count and storage disagree.
                if (!record) return v.Invalid(Where(type, i) + " is missing");
                if (std::string why = FieldProblem(schema, field, record); !why.empty())
                    return v.Invalid(Where(type, i) + ": " + why);
                if (!field.Unique) continue;
                // The key is the field's full stored width, taken as raw bytes. FieldWidth is
                // needed because a character field is declared with size 4 but occupies one byte,
                // and Size would take in the neighbouring field.
                std::string_view key(reinterpret_cast<const char*>(record + field.Offset),
                                     static_cast<std::size_t>(FieldWidth(field)));
                // The reader compares only values given; an empty text is none.
                if (field.Type == kFieldString && key.front() == '\0') continue;
                // An existing entry is not overwritten, so the message names the first record that
                // holds the value.
                auto [at, fresh] = seen.emplace(key, i);
                if (!fresh)
                    return v.Invalid(Where(type, i) + ": " + std::string(field.Key) + " same as in record " +
                                     std::to_string(at->second));
            }
        }
    }
    return true;
}

// --- counts and sizes -----------------------------------------------------------

struct Count {
    // The values are 64 bits wide so that sums and products of 32-bit fields can be passed in and
    // judged unwrapped. Without an explicit High the limit is what a 32-bit int can hold.
    const char* Name;
    std::int64_t Value;
    std::int64_t Low;
    std::int64_t High = INT_MAX;
};

bool CheckCounts(Verdict& v, std::string_view where, std::initializer_list<Count> counts) {
    // Both ends are allowed values. The entries are tested in the order given, so a later entry
    // may build on the range of an earlier one.
    for (const Count& c : counts)
        if (c.Value < c.Low || c.Value > c.High)
            return v.Invalid(std::string(where) + ": " + c.Name + " is " + std::to_string(c.Value) +
                             ", it must lie in [" + std::to_string(c.Low) + ", " + std::to_string(c.High) + "]");
    return true;
}

// Totals of per-record counts that the node adds into one 32-bit word each.
struct Totals {
    // Each amount can be fine alone while the sum is not: two send queues with a QueSpaceSize of
    // 1500000000 make 3000000000, more than the 2147483647 allowed.
    std::int64_t SysBuff = 0, RouteBuff = 0;
    std::int64_t SndRecords = 0, SndSpace = 0, SndMsgs = 0;
    std::int64_t RcvRecords = 0, RcvSpace = 0;
};

bool CheckSystemCounts(Verdict& v, const System& sys) {
    // Operands are widened before they are added or multiplied: 100000 x 50000 = 5000000000 must
    // be seen as too large and not wrap. The single fields stand ahead of the combined ones, so
    // two negative factors are refused before their product could look valid.
    if (!CheckCounts(v, "System", {{"ProgramNum", sys.ProgramNum, 0},
                                   // Without application rows nobody can log in.
                                   {"ProcessNum", sys.ProcessNum, 1},
                                   {"ZcliProcNum", sys.ZcliProcNum, 0},
                                   {"SendQueNum", sys.SendQueNum, 0},
                                   {"RecvQueNum", sys.RecvQueNum, 0},
                                   {"RouteNum", sys.RouteNum, 0},
                                   {"UpNodeNum", sys.UpNodeNum, 0},
                                   {"DnNodeNum", sys.DnNodeNum, 0},
                                   {"NetNodeNum", sys.NetNodeNum, 0},
                                   {"NetSndQueNum", sys.NetSndQueNum, 0},
                                   {"RcvHistoryMsgNum", sys.RcvHistoryMsgNum, 0},
                                   {"MaxClusMsgNum", sys.MaxClusMsgNum, 0},
                                   {"MaxClusNodeNum", sys.MaxClusNodeNum, 0},
                                   {"QINNum", sys.QINNum, 1},
                                   {"QOUTNum", sys.QOUTNum, 1},
                                   {"QAUXNum", sys.QAUXNum, 1},
                                   {"SendBufferNum", sys.SendBufferNum, 1},
                                   {"RecvBufferNum", sys.RecvBufferNum, 1},
                                   {"ProcessNum + ZcliProcNum",
                                    std::int64_t{sys.ProcessNum} + sys.ZcliProcNum, 1},
                                   {"QINNum + QOUTNum + QAUXNum",
                                    std::int64_t{sys.QINNum} + sys.QOUTNum + sys.QAUXNum, 3},
                                   {"RcvHistoryMsgNum x NetSndQueNum",
                                    std::int64_t{sys.RcvHistoryMsgNum} * sys.NetSndQueNum, 0}}))
        return false;
    // A put may fill every send unit; a get that cannot take as many units
    // would leave that message blocking its queue for good.
    if (sys.RecvBufferNum < sys.SendBufferNum)
        return v.Invalid("System: RecvBufferNum " + std::to_string(sys.RecvBufferNum) + " is below SendBufferNum " +
                         std::to_string(sys.SendBufferNum) + ", the largest message put could never be got");
    return true;
}

// The packet buffers of up-nodes and down-nodes, each on its own first:
// one kind's negative total must not hide the other's huge one.
template <class Node>
bool CheckNodeBuffers(Verdict& v, Totals& t, const char* kind, std::span<Node> nodes) {
    std::int32_t i = 0;
    for (const Node& n : nodes) {
        if (!CheckCounts(v, std::string(kind) + " " + std::to_string(i++),
                         {{"SysBuffNum", n.SysBuffNum, 0}, {"RouteBuffNum", n.RouteBuffNum, 0}}))
            return false;
        // Added only after the test above, so no negative amount can enter a total.
        t.SysBuff += n.SysBuffNum;
        t.RouteBuff += n.RouteBuffNum;
    }
    return true;
}

bool CheckRecordCounts(Verdict& v, Totals& t) {
    // Both node kinds add to the same totals, as the send queues do below with QueSysQNum, so the
    // limit applies to the sum of all of them.
    if (!CheckNodeBuffers(v, t, "UpNodeRecord", UpNodes()) || !CheckNodeBuffers(v, t, "DownNodeRecord", DownNodes()))
        return false;
    std::int32_t i = 0;
    for (const SendQueueRecord& q : SendQueues()) {
        if (!CheckCounts(v, "SendQueueRecord " + std::to_string(i++),
                         {{"QueRecordNum", q.QueRecordNum, kMinQueueRecords},
                          {"QueSpaceSize", q.QueSpaceSize, 0},
                          {"QueSndMsgNum", q.QueSndMsgNum, 0, kMaxQueSndMsgNum},
                          {"QueSysQNum", q.QueSysQNum, 0},
                          {"QueSndBlkNum", q.QueSndBlkNum, 0}}))
            return false;
        t.SndRecords += q.QueRecordNum;
        t.SndSpace += q.QueSpaceSize;
        t.SndMsgs += q.QueSndMsgNum;
        t.SysBuff += q.QueSysQNum;
    }
    // Receive, publish and subscription queues share one pair of totals. They are added here
    // whether or not PubSubFlag is set, unlike in CheckLimits.
    auto receiving = [&](const char* kind, std::int32_t records, std::int32_t space, std::int32_t index) {
        if (!CheckCounts(v, std::string(kind) + " " + std::to_string(index),
                         {{"QueRecordNum", records, kMinQueueRecords}, {"QueSpaceSize", space, 0}}))
            return false;
        t.RcvRecords += records;
        t.RcvSpace += space;
        return true;
    };
    i = 0;
    for (const RecvQueueRecord& q : RecvQueues())
        if (!receiving("RecvQueueRecord", q.QueRecordNum, q.QueSpaceSize, i++)) return false;
    i = 0;
    for (const PubQueueRecord& q : PubQueues())
        if (!receiving("PubQueueRecord", q.QueRecordNum, q.QueSpaceSize, i++)) return false;
    i = 0;
    for (const SubQueueRecord& q : SubQueues())
        if (!receiving("SubQueueRecord", q.QueRecordNum, q.QueSpaceSize, i++)) return false;
    // The broker's tables and its control queue are made only with PubSubFlag.
    const std::int64_t pubSubLow = CfgSystem()->PubSubFlag == 1 ? 1 : 0;
    // Without a Pub_Sub record there is nothing to test. With PubSubFlag off the lower bound is 0,
    // so unused sizes may stay at zero.
    if (const Pub_Sub* ps = CfgPubSub())
        if (!CheckCounts(v, "Pub_Sub", {{"MaxTopicNum", ps->MaxTopicNum, pubSubLow},
                                        {"SubCtrlQRecordNum", ps->SubCtrlQRecordNum, pubSubLow},
                                        {"MaxSubNum", ps->MaxSubNum, pubSubLow}}))
            return false;
    // Every addend has been found to be zero or more, so a total can fail only at its upper limit.
    return CheckCounts(v, "totals", {{"SysBuffNum + QueSysQNum", t.SysBuff, 0},
                                     {"RouteBuffNum", t.RouteBuff, 0},
                                     {"send QueRecordNum", t.SndRecords, 0},
                                     {"send QueSpaceSize", t.SndSpace, 0},
                                     {"QueSndMsgNum", t.SndMsgs, 0},
                                     {"receive QueRecordNum", t.RcvRecords, 0},
                                     {"receive QueSpaceSize", t.RcvSpace, 0}});
}

// The node listens on ListenPort and each companion turned on on the port
// its offset gives; ports below 101 are left to the system's services.
bool CheckPorts(Verdict& v, const System& sys) {
    // A companion that is turned off is entered as kMaxPort, which passes. With the client broker
    // on, ListenPort 65535 gives 65536 and is refused; with the supervision agent on, 65533 is the
    // highest that fits.
    if (!CheckCounts(v, "System", {{"ListenPort", sys.ListenPort, kMinListenPort, kMaxPort},
                                   {"ListenPort + 1 (client broker)",
                                    sys.ClientFlag == 1 ? std::int64_t{sys.ListenPort} + 1 : kMaxPort, 0, kMaxPort},
                                   {"ListenPort + 2 (supervision agent)",
                                    sys.SuperviseFlag == 1 ? std::int64_t{sys.ListenPort} + 2 : kMaxPort, 0, kMaxPort}}))
        return false;
    std::int32_t i = 0;
    // An up-node needs a real port, so 0 is refused here though it is accepted for down-nodes.
    for (const UpNodeRecord& n : UpNodes())
        if (!CheckCounts(v, "UpNodeRecord " + std::to_string(i++), {{"ConnPort", n.ConnPort, 1, kMaxPort}}))
            return false;
    // The configuration API's down-nodes carry no DownConnPort: 0 is none.
    i = 0;
    for (const DownNodeRecord& n : DownNodes())
        if (!CheckCounts(v, "DownNodeRecord " + std::to_string(i++), {{"DownConnPort", n.DownConnPort, 0, kMaxPort}}))
            return false;
    return true;
}

bool CheckLimits(Verdict& v, const System& sys) {
    const NodeConfig& cfg = Config();
    std::int64_t receiving = cfg.RecvQueue.count;
    // With PubSubFlag on, publish and subscription queues use up RecvQueNum too. For a RecvQueNum
    // of 10, 6 receive, 3 publish and 2 subscription queues make 11 and are refused; with the flag
    // off only the 6 count.
    if (sys.PubSubFlag == 1) receiving += std::int64_t{cfg.PubQueue.count} + cfg.SubQueue.count;
    const Count limits[] = {
        {"UpNode", cfg.UpNode.count, 0, sys.UpNodeNum},       {"DnNode", cfg.DownNode.count, 0, sys.DnNodeNum},
        {"Route", cfg.Route.count, 0, sys.RouteNum},          {"PrgType", cfg.Program.count, 0, sys.ProgramNum},
        {"SndQ", cfg.SendQueue.count, 0, sys.SendQueNum},     {"RcvQ", receiving, 0, sys.RecvQueNum},
        {"Pub_Sub", cfg.PubSub.count, 0, 1},
    };
    // CheckCounts is not used because this fault has a kind of its own, Full, which lets a caller
    // tell a full table from a bad value.
    for (const Count& c : limits)
        if (c.Value > c.High)
            return v.Fail(ConfigFault::Full, std::string(c.Name) + " num over para limit, " + std::to_string(c.Value) +
                                                 " > " + std::to_string(c.High));
    return true;
}

// --- names and references -------------------------------------------------------

// Names that the node turns into object and file names, by its name rule.
bool NodeName(Verdict& v, const std::string& where, std::string_view name, bool mayBeEmpty = false) {
    if (name.empty() && mayBeEmpty) return true;
    std::string text(name);
    // IsValidName accepts an empty name, so emptiness is refused separately. The copy supplies the
    // terminator that the view may lack.
    if (name.empty() || IsValidName(text.c_str()) != 0) return v.Invalid(where + " " + Quoted(name) + " is not a valid name");
    return true;
}

// The names are views into the node records, so the sets are usable only while those records stay
// in place.
struct NameSets {
    std::unordered_set<std::string_view> Up, Down;
};

bool CheckNodes(Verdict& v, const System& sys, NameSets& names) {
    const std::string_view self = Text(sys.LocalNodeName);
    if (!NodeName(v, "LocalNodeName", self)) return false;
    std::int32_t i = 0;
    for (const UpNodeRecord& n : UpNodes()) {
        const std::string where = "UpNodeRecord " + std::to_string(i++);
        if (!NodeName(v, where + " UpName", Text(n.UpName))) return false;
        if (Text(n.UpName) == self) return v.Invalid(where + ": UpName same as LocalNodeName");
        // The two times may not be equal either: with BeatTime 30, DeadTime must be at least 31.
        if (n.BeatTime >= n.DeadTime) return v.Invalid(where + ": DeadTime <= BeatTime");
        if (!KeywordsAgree(ParseSecurityExitList, Text(n.SecurityExitFlag), n.SecExitDefine))
            return v.Invalid(where + ": SecurityExitFlag " + Quoted(Text(n.SecurityExitFlag)) + " is not valid");
        // The up-nodes are collected in full before the down-nodes are looked at, which is what
        // allows the test for a name used on both sides.
        names.Up.insert(Text(n.UpName));
    }
    i = 0;
    for (const DownNodeRecord& n : DownNodes()) {
        const std::string where = "DownNodeRecord " + std::to_string(i++);
        if (!NodeName(v, where + " DownName", Text(n.DownName))) return false;
        if (Text(n.DownName) == self) return v.Invalid(where + ": DownName same as LocalNodeName");
        // References name a node without saying which kind, so one name on both sides would be
        // ambiguous.
        if (names.Up.contains(Text(n.DownName))) return v.Invalid(where + ": DownName same as an UpNode");
        names.Down.insert(Text(n.DownName));
    }
    return true;
}

bool IsKnownNode(const NameSets& names, std::string_view name) {
    return names.Up.contains(name) || names.Down.contains(name);
}

bool CheckRoutes(Verdict& v, const NameSets& names) {
    std::int32_t i = 0;
    for (const RouteRecord& r : Routes()) {
        const std::string where = "RouteRecord " + std::to_string(i++);
        if (!NodeName(v, where + " DestName", Text(r.DestName)) ||
            !NodeName(v, where + " RouteNodeName", Text(r.RouteNodeName)))
            return false;
        // DestName may be a pattern, but RouteNodeName has to equal a configured node's name. A
        // route therefore cannot lead to another route.
        if (!IsKnownNode(names, Text(r.RouteNodeName)))
            return v.Fail(ConfigFault::Referenced, where + ": RouteNodeName " + Quoted(Text(r.RouteNodeName)) +
                                                       " is no UpNode or DownNode");
    }
    return true;
}

bool CheckPrograms(Verdict& v, const System& sys, std::unordered_map<std::int32_t, char>& flags) {
    std::int32_t i = 0;
    for (const ProgramRecord& p : Programs()) {
        const std::string where = "ProgramRecord " + std::to_string(i++);
        const std::string para(Text(p.ProgramPara));
        // A text that does not start with a number reads as 0, so it is refused whenever TimeV is
        // above 0. With TimeV 5, "3" is refused and "5" passes.
        if (p.ProgramFlag == 'P' && std::strtoll(para.c_str(), nullptr, 10) < sys.TimeV)
            return v.Invalid(where + ": ProgramPara below TimeV");
        if (p.ProgramFlag == 'T' && para.size() != 14) return v.Invalid(where + ": ProgramPara is not 14 characters");
        // The upper limit keeps the number within a signed 16-bit value.
        if (!CheckCounts(v, where, {{"ProgramMaxNum", p.ProgramMaxNum, 0, SHRT_MAX}})) return false;
        // Kept for CheckReceiving, which must know both that a program exists and what its flag
        // is.
        flags[p.ProgramNo] = p.ProgramFlag;
    }
    return true;
}

bool CheckSendQueues(Verdict& v, const NameSets& names) {
    const NodeConfig& cfg = Config();
    auto priors = Records<PriorRecord>(cfg.Prior);
    std::unordered_map<std::string, std::int32_t> files;
    std::int32_t i = 0;
    for (const SendQueueRecord& q : SendQueues()) {
        const std::string where = "SendQueueRecord " + std::to_string(i);
        if (!NodeName(v, where + " QueSndName", Text(q.QueSndName)) ||
            !NodeName(v, where + " QueRcvName", Text(q.QueRcvName)) ||
            !NodeName(v, where + " QueDestNode", Text(q.QueDestNode)))
            return false;
        std::string dest(Text(q.QueDestNode));
        // The exact node names are tried first, and only then the route patterns. A destination
        // that matches a pattern is enough; it need not be a node known here.
        if (!IsKnownNode(names, dest) && FindRoute(dest.c_str()) < 0)
            return v.Fail(ConfigFault::Referenced,
                          where + ": QueDestNode " + Quoted(dest) + " is no UpNode, DownNode or route");
        // Two queues must not share the files named after them.
        auto [at, fresh] = files.emplace(SendQueueFileName(Text(q.QueSndName)), i);
        // The comparison is made on file names, so "Q*" and "Q?" are refused together although the
        // queue names differ.
        if (!fresh) return v.Invalid(where + ": QueSndName file name same as SendQueueRecord " + std::to_string(at->second));
        // With no PriorRecords the index is ignored. Otherwise the whole range must lie in the
        // array: with 5 records, index 3 and number 2 reach 5 and pass, while number 3 reaches 6
        // and fails. The sum is made in 64 bits so that a huge index cannot wrap around.
        const bool linked = q.PriorNum >= 0 && q.PriorNum <= kMaxPriorPerQueue &&
                            (q.PriorNum == 0 ||
                             (q.PriorIndex >= 0 && std::int64_t{q.PriorIndex} + q.PriorNum <= cfg.Prior.count));
        if (!linked) return v.Invalid(where + ": PriorRecord link out of range");
        std::unordered_set<std::int32_t> numbers;
        // Indexes the array without a further test and so depends on the link check above. The set
        // is new for each queue, so different queues may use the same PriorNo.
        for (std::int32_t k = 0; k < q.PriorNum; ++k)
            if (!numbers.insert(priors[static_cast<std::size_t>(q.PriorIndex + k)].PriorNo).second)
                return v.Invalid(where + ": two PriorRecords with one PriorNo");
        // Raised only here because the index is needed again after the message prefix is built,
        // for the file name map.
        ++i;
    }
    return true;
}

bool CheckReceiving(Verdict& v, const System& sys, const std::unordered_map<std::int32_t, char>& programs) {
    std::int32_t i = 0;
    for (const RecvQueueRecord& q : RecvQueues()) {
        const std::string where = "RecvQueueRecord " + std::to_string(i++);
        if (!NodeName(v, where + " QueRcvName", Text(q.QueRcvName))) return false;
        // A negative QuePrgNo means that the queue has no program, so there is nothing to look up.
        if (q.QuePrgNo >= 0) {
            auto program = programs.find(q.QuePrgNo);
            if (program == programs.end())
                return v.Fail(ConfigFault::Referenced,
                              where + ": QuePrgNo " + std::to_string(q.QuePrgNo) + " is no defined program");
            // Existing is not enough: the program must carry the flag 'K'. A missing program is
            // reported as Referenced, a wrong flag as Invalid.
            if (program->second != 'K') return v.Invalid(where + ": QuePrgNo names a program that is not Trig");
        }
        // Applies only while events are configured. A missing "EVENT" queue is no fault here;
        // EventQueueMissing covers that case.
        if (sys.EventDefine != 0 && Text(q.QueRcvName) == "EVENT" && q.QueSaveMode != 1)
            return v.Invalid("QueSaveMode is error in RcvQ[EVENT]");
    }
    i = 0;
    for (const PubQueueRecord& q : PubQueues())
        if (!NodeName(v, "PubQueueRecord " + std::to_string(i++) + " QuePubName", Text(q.QuePubName))) return false;
    i = 0;
    for (const SubQueueRecord& q : SubQueues())
        if (!NodeName(v, "SubQueueRecord " + std::to_string(i++) + " QueSubName", Text(q.QueSubName))) return false;
    return true;
}

bool CheckSystem(Verdict& v, const System& sys) {
    // Guards against a text and an EventDefine that were set apart from each other: the bits must
    // be those the text parses to.
    if (!KeywordsAgree(ParseSystemEventList, Text(sys.SystemEvent), sys.EventDefine))
        return v.Invalid("System: SystemEvent " + Quoted(Text(sys.SystemEvent)) + " is not valid");
    return true;
}

}  // namespace

std::string RecordFormProblem(KeshUserRecordType type, const void* record) {
    const ConfigSchema& schema = KeshUserSchema();
    // The type's number is used directly as an index, so the enumeration must keep the order of
    // the schema's record types. The record must have that type's layout.
    const RecordDef& def = schema.RecordTypes[static_cast<std::size_t>(type)];
    for (std::int32_t f = def.FirstField; f < def.FirstField + def.FieldCount; ++f) {
        const FieldDef& field = schema.Fields[static_cast<std::size_t>(f)];
        // Limits, required texts and unique keys are not looked at, so an empty result means only
        // that the fields can be written and read back.
        if (std::string why = FormProblem(field, static_cast<const std::byte*>(record)); !why.empty())
            return why;
    }
    return {};
}

ConfigVerdict CheckNodeConfig() {
    Verdict v;
    const NodeConfig& cfg = Config();
    const System* sys = CfgSystem();
    // The checks below take the System record for granted, and CheckRecordCounts fetches it again
    // without a null test, so this has to come first.
    if (!sys || cfg.Sys.count != 1) {
        v.Invalid("not exactly one System record");
        return v.Take();
    }
    // Filled along the chain below: CheckNodes must run before the route and send queue checks
    // that look names up, and CheckPrograms before CheckReceiving. The chain stops at the first
    // false, so nothing works on half-filled sets.
    Totals totals;
    NameSets names;
    std::unordered_map<std::int32_t, char> programs;
    (void)(CheckFields(v) && CheckSystem(v, *sys) && CheckSystemCounts(v, *sys) && CheckPorts(v, *sys) && CheckRecordCounts(v, totals) &&
           CheckLimits(v, *sys) && CheckNodes(v, *sys, names) && CheckRoutes(v, names) &&
           CheckPrograms(v, *sys, programs) && CheckSendQueues(v, names) && CheckReceiving(v, *sys, programs));
    // The chain's own result can be dropped because each failing check has already stored its
    // fault in the verdict.
    return v.Take();
}

std::int32_t RefuseInvalidConfig(const char* what) {
    ConfigVerdict verdict = CheckNodeConfig();
    if (verdict.Ok()) return 0;
    // The header must be set before LogRefusal, which logs under the current one. The records are
    // left as they are; freeing them is up to the caller, as LoadConfigText does.
    CfCtrlErr(kConfigCheckError);
    LogRefusal("%s: %s", what, verdict.Reason.c_str());
    return -1;
}
