// The check routines that the KeshUser schema attaches to its sections,
// records and fields.
#include "config/config_checks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "config/config_log.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"

namespace {

// The record being read: the current index of its array.
template <class R>
R* Current(const ConfigArray& array) {
    auto records = Records<R>(array);
    // An index outside the loaded records, including any index into an empty array, gives null,
    // and the checks below turn that into -1.
    if (array.current < 0 || static_cast<std::size_t>(array.current) >= records.size()) return nullptr;
    return &records[static_cast<std::size_t>(array.current)];
}

// Stops at the first NUL or after size bytes, so a field filled to its end is not read beyond it.
bool SameText(const char* a, const char* b, std::size_t size) { return std::strncmp(a, b, size) == 0; }

// Gives an empty text instead of null when there is no System record, so that callers can compare
// it directly.
const char* LocalNodeName() {
    System* sys = CfgSystem();
    return sys ? sys->LocalNodeName : "";
}

// A count over its limit: logged, and the check fails.
bool WithinLimit(const char* format, std::int64_t count, std::int32_t limit) {
    // Reaching the limit is allowed: 10 records under a limit of 10 pass, 11 do not.
    if (count <= limit) return true;
    CfCtrlErr(kConfigCheckError);
    LogRefusal(format, static_cast<int>(count), limit);
    return false;
}

// During a read every node section is sorted by its after-section check
// before a later section's checks run, so the reader's lookups of node names
// search instead of scanning: a large file loads in about linear time.
template <class R, std::size_t N>
std::int32_t FindSorted(std::span<R> records, char (R::*key)[N], const char* name) {
    // Needs the records in the strncmp order of this same key; on an unsorted array the search can
    // miss a name that is present.
    auto at = std::lower_bound(records.begin(), records.end(), name,
                               [key](const R& r, const char* n) { return std::strncmp(r.*key, n, N) < 0; });
    // The search gives the place where the name would stand, not proof that it is there. With A
    // and C loaded, looking for B lands on C at index 1 and must return -1.
    if (at == records.end() || std::strncmp((*at).*key, name, N) != 0) return -1;
    return static_cast<std::int32_t>(at - records.begin());
}

std::int32_t ReadUpNode(const char* name) { return FindSorted(UpNodes(), &UpNodeRecord::UpName, name); }
std::int32_t ReadDnNode(const char* name) { return FindSorted(DownNodes(), &DownNodeRecord::DownName, name); }

// Returns -1 so that a check can reject in one statement. The format must take exactly one
// integer, the index of the record.
std::int32_t RejectName(const char* format, std::int32_t seq) {
    CfCtrlErr(kConfigCheckError);
    LogRefusal(format, seq);
    return -1;
}

}  // namespace

// --- section checks ------------------------------------------------------------

std::int32_t CheckRecordNumLimits() {
    System* sys = CfgSystem();
    if (!sys) return -1;
    // The text file's way in stamps the version here; ValidateNodeConfig later demands this value
    // of a binary load.
    sys->Version = kConfigLayoutVersion;
    NodeConfig& cfg = Config();
    // The results are joined with &=, which does not short-circuit, so one pass logs each limit
    // that is exceeded.
    bool ok = true;
    ok &= WithinLimit("UpNode num over para limit, %d > %d", cfg.UpNode.count, sys->UpNodeNum);
    ok &= WithinLimit("DnNode num over para limit, %d > %d", cfg.DownNode.count, sys->DnNodeNum);
    ok &= WithinLimit("Route num over para limit, %d > %d", cfg.Route.count, sys->RouteNum);
    ok &= WithinLimit("PrgType num over para limit, %d > %d", cfg.Program.count, sys->ProgramNum);
    ok &= WithinLimit("SndQ num over para limit, %d > %d", cfg.SendQueue.count, sys->SendQueNum);
    // Publish and subscribe queues share the receive queue limit when PubSubFlag is 1. With 60, 30
    // and 20 queues the sum is 110, over a limit of 100; with another flag value only the 60
    // count. The sum is 64-bit because three 32-bit counts could overflow one.
    std::int64_t receiving = cfg.RecvQueue.count;
    if (sys->PubSubFlag == 1) receiving += std::int64_t{cfg.PubQueue.count} + cfg.SubQueue.count;
    ok &= WithinLimit("RcvQ num over para limit, %d > %d", receiving, sys->RecvQueNum);
    return ok ? 0 : -1;
}

std::int32_t BeginSelfNode() {
    // The SelfNode fields land in the one System record.
    Config().Sys.current = 0;
    return 0;
}

std::int32_t CheckSelfNode() {
    System* sys = CfgSystem();
    if (!sys) return -1;
    if (IsValidName(sys->LocalNodeName) != 0) {
        CfCtrlErr(kConfigCheckError);
        LogRefusal("LocalNodeName invalid");
        return -1;
    }
    ClearNullPassword(sys->LocalPassword);
    return 0;
}

std::int32_t CheckRecvQueues() {
    // Stands before the early return, so the sorting happens whether or not system events are
    // defined.
    SortQueuesByName(0);
    System* sys = CfgSystem();
    // EventDefine holds the bits SystemEvent stored; with none set, no EVENT queue is looked for.
    if (!sys || sys->EventDefine == 0) return 0;
    for (const RecvQueueRecord& q : RecvQueues()) {
        // The comparison includes the terminating NUL, so a queue called EVENT1 is not taken for
        // EVENT.
        if (!SameText(q.QueRcvName, "EVENT", sizeof q.QueRcvName)) continue;
        if (q.QueSaveMode != 1) {
            CfCtrlErr(kConfigCheckError);
            LogRefusal("QueSaveMode is error in RcvQ[%s]", "EVENT");
            return -1;
        }
        return 0;
    }
    // A missing EVENT queue does not fail the check: it is noted in this flag and the read goes
    // on.
    EventQueueMissing = true;
    return 0;
}

std::int32_t CfgNoCheck() { return 0; }

// --- record checks -------------------------------------------------------------

std::int32_t CheckUpNodeTimes() {
    const ConfigArray& array = Config().UpNode;
    UpNodeRecord* node = Current<UpNodeRecord>(array);
    if (!node) return -1;
    // Must be strictly smaller: a BeatTime of 30 with a DeadTime of 30 is rejected.
    if (node->BeatTime < node->DeadTime) return 0;
    return RejectName("DeatTime <= BeatTime, seq=%d", array.current);
}

std::int32_t CheckDnNodePassword() {
    DownNodeRecord* node = Current<DownNodeRecord>(Config().DownNode);
    if (!node) return -1;
    ClearNullPassword(node->DownPassword);
    return 0;
}

std::int32_t CheckProgramRecord() {
    const ConfigArray& array = Config().Program;
    ProgramRecord* program = Current<ProgramRecord>(array);
    System* sys = CfgSystem();
    if (!program || !sys) return -1;
    // ProgramPara may fill its field without a NUL, while strtoll needs one, hence the bounded
    // copy into a string.
    std::size_t paraLength = strnlen(program->ProgramPara, sizeof program->ProgramPara);
    std::string para(program->ProgramPara, paraLength);
    // For flag P the parameter is read as a decimal number and must reach TimeV: 60 fails against
    // a TimeV of 100. A text that does not start with a number counts as 0.
    if (program->ProgramFlag == 'P' && std::strtoll(para.c_str(), nullptr, 10) < sys->TimeV)
        return RejectName("ProgramRecord para < TIMEV, seq=%d", array.current);
    // For flag T only the length is tested, exactly 14 characters. Flags other than P and T pass
    // without a look at the parameter.
    if (program->ProgramFlag == 'T' && paraLength != 14)
        return RejectName("ProgramRecord para format error, seq=%d", array.current);
    return 0;
}

std::int32_t AttachPriorRecord() {
    NodeConfig& cfg = Config();
    std::int32_t seq = cfg.Prior.current;
    // Prior records belong to the queue before them, whose index the send queue array has already
    // passed: after three queues current is 3 and the owner is 2. With no queue read yet this
    // gives -1, which is refused below.
    std::int32_t last = cfg.SendQueue.current - 1;  // the send queue read last
    auto queues = SendQueues();
    if (last < 0 || static_cast<std::size_t>(last) >= queues.size())
        return RejectName("PriorRecord must first define SendQueueRecord, seq=%d", seq);
    SendQueueRecord& queue = queues[static_cast<std::size_t>(last)];
    // Tested before the count goes up, so a queue can hold exactly kMaxPriorPerQueue prior
    // records.
    if (queue.PriorNum >= kMaxPriorPerQueue)
        return RejectName("SendQueueRecord have more PriorRecord, seq=%d", last);
    // The first prior record fixes where the queue's run begins; later ones only raise the count.
    // If queue 0 has priors 0 to 2, queue 1 starts at PriorIndex 3. This relies on PriorNum being
    // 0 when the queue is new.
    if (queue.PriorNum == 0) queue.PriorIndex = seq;
    ++queue.PriorNum;

    const ConfigSchema& schema = KeshUserSchema();
    const RecordDef& priorType = schema.RecordTypes[kPriorType];
    // The uniqueness check gets the first prior record of this queue, not record 0, and its result
    // becomes the result of the attachment.
    return CheckUniqueField(schema.Fields[static_cast<std::size_t>(priorType.FirstField)], priorType,
                            queue.PriorIndex);
}

// --- field checks --------------------------------------------------------------

std::int32_t SystemEvent() {
    System* sys = CfgSystem();
    if (!sys) return -1;
    // The bits are derived from the text, so an old value is cleared before parsing and the
    // parser's bits are then stored even when the list is refused.
    sys->EventDefine = 0;
    KeywordListResult r =
        ParseSystemEventList({sys->SystemEvent, strnlen(sys->SystemEvent, sizeof sys->SystemEvent)});
    sys->EventDefine = r.Bits;
    if (r.Ok) return 0;
    CfCtrlErr(kConfigCheckError);
    LogRefusal("SystemEvent:[%s] is not defined ", r.Bad.c_str());
    return -1;
}

std::int32_t SecurityExitFlag() {
    UpNodeRecord* node = Current<UpNodeRecord>(Config().UpNode);
    if (!node) return -1;
    node->SecExitDefine = 0;
    KeywordListResult r = ParseSecurityExitList(
        {node->SecurityExitFlag, strnlen(node->SecurityExitFlag, sizeof node->SecurityExitFlag)});
    // Stored before the result is examined, as in SystemEvent.
    node->SecExitDefine = r.Bits;
    if (r.Ok) return 0;
    CfCtrlErr(kConfigCheckError);
    // Two kinds of refusal: a keyword that depends on another one that was left out, such as
    // TransSec without NetSec, or a keyword that is not known, which the log names.
    if (r.Missing)
        LogRefusal("SecurityExitFlag:if [%s] or [%s] defined, [%s] must be defined ", "TransSec", "APISec",
                    "NetSec");
    else
        LogRefusal("SecurityExitFlag:[%s] is not defined ", r.Bad.c_str());
    return -1;
}

std::int32_t CheckUpName() {
    const ConfigArray& array = Config().UpNode;
    UpNodeRecord* node = Current<UpNodeRecord>(array);
    if (!node) return -1;
    if (IsValidName(node->UpName) != 0) return RejectName("UpNode name invalid, seq=%d", array.current);
    // Relies on the local node's name having been read already; an upper node may not carry it.
    if (SameText(node->UpName, LocalNodeName(), kNodeNameSize))
        return RejectName("UpNode name same as SelfName, seq=%d", array.current);
    return 0;
}

std::int32_t CheckDownName() {
    const ConfigArray& array = Config().DownNode;
    DownNodeRecord* node = Current<DownNodeRecord>(array);
    if (!node) return -1;
    if (IsValidName(node->DownName) != 0) return RejectName("DnNode name invalid, seq=%d", array.current);
    if (SameText(node->DownName, LocalNodeName(), kNodeNameSize))
        return RejectName("DnNode name same as SelfName, seq=%d", array.current);
    // Upper and lower nodes share one set of names. The lookup needs the upper nodes already
    // sorted, so the upnode number in the log is a position in sorted order and may differ from
    // the order in the file.
    if (std::int32_t up = ReadUpNode(node->DownName); up >= 0) {
        CfCtrlErr(kConfigCheckError);
        LogRefusal("DnNode name same as UpNode, seq=%d upnode=%d", array.current, up);
        return -1;
    }
    return 0;
}

std::int32_t CheckRouteRecord() {
    const ConfigArray& array = Config().Route;
    RouteRecord* route = Current<RouteRecord>(array);
    if (!route) return -1;
    // The destination is checked for form alone: a route may lead to a node that is not configured
    // here.
    if (IsValidName(route->DestName) != 0) return RejectName("Route DestName invalid, seq=%d", array.current);
    if (IsValidName(route->RouteNodeName) != 0)
        return RejectName("Route RouteNodeName invalid, seq=%d", array.current);
    // The next hop must be a configured upper or lower node. Naming the destination of another
    // route is not enough, so routes do not chain.
    if (ReadUpNode(route->RouteNodeName) < 0 && ReadDnNode(route->RouteNodeName) < 0)
        return RejectName("Route RouteNodeName unknow, seq=%d", array.current);
    return 0;
}

std::int32_t CheckQueSndName() {
    const ConfigArray& array = Config().SendQueue;
    SendQueueRecord* queue = Current<SendQueueRecord>(array);
    if (!queue) return -1;
    if (IsValidName(queue->QueSndName) != 0)
        return RejectName("SendQueueRecord QueSndName invalid, seq=%d", array.current);
    // The queue's files are named by its name with "*" and "?" as "_": two
    // queues must not share them. The names of the queues read so far are
    // kept, so that a long section is checked in linear time.
    static std::unordered_map<std::string, std::int32_t> fileNames;
    // The map is static and outlives a read, so the first record of a section empties it;
    // otherwise names from an earlier load would look like duplicates.
    if (array.current == 0) fileNames.clear();
    // The key is the file name, not the queue name: A* and A? both become A_, so the second is
    // refused. A failed emplace keeps the first entry, whose index the log then reports.
    auto [earlier, fresh] = fileNames.emplace(SendQueueFileName(queue->QueSndName), array.current);
    if (!fresh) {
        CfCtrlErr(kConfigCheckError);
        LogRefusal("SendQueueRecord QueSndName file name same as seq=%d, seq=%d", earlier->second, array.current);
        return -1;
    }
    return 0;
}

std::int32_t CheckQueDestNode() {
    const ConfigArray& array = Config().SendQueue;
    SendQueueRecord* queue = Current<SendQueueRecord>(array);
    if (!queue) return -1;
    if (IsValidName(queue->QueDestNode) != 0)
        return RejectName("SendQueueRecord QueDestNode invalid, seq=%d", array.current);
    // Unlike a route's next hop, a queue's destination may also be reached through a route. The
    // route lookup runs only when neither node search finds the name.
    if (ReadUpNode(queue->QueDestNode) < 0 && ReadDnNode(queue->QueDestNode) < 0 &&
        FindRoute(queue->QueDestNode) < 0)
        return RejectName("SendQueueRecord QueDestNode unknow, seq=%d", array.current);
    return 0;
}

std::int32_t CheckQueRcvName() {
    const ConfigArray& array = Config().SendQueue;
    SendQueueRecord* queue = Current<SendQueueRecord>(array);
    if (!queue) return -1;
    // Checked for form only; no receive queue is looked up under this name.
    if (IsValidName(queue->QueRcvName) != 0)
        return RejectName("SendQueueRecord QueRcvName invalid, seq=%d", array.current);
    return 0;
}

std::int32_t CheckQueSndMsgNum() {
    const ConfigArray& array = Config().SendQueue;
    SendQueueRecord* queue = Current<SendQueueRecord>(array);
    if (!queue) return -1;
    // The limit itself is still accepted.
    if (queue->QueSndMsgNum <= kMaxQueSndMsgNum) return 0;
    CfCtrlErr(kConfigCheckError);
    LogRefusal("SendQueueRecord QueSndMsgNum exceed limit, seq=%d, %d > %d.", array.current, queue->QueSndMsgNum,
                kMaxQueSndMsgNum);
    return -1;
}

std::int32_t CheckQuePrgNo() {
    const ConfigArray& array = Config().RecvQueue;
    RecvQueueRecord* queue = Current<RecvQueueRecord>(array);
    if (!queue) return -1;
    // A negative number means that no program is attached, so there is nothing to look up.
    if (queue->QuePrgNo < 0) return 0;
    // Programs are sorted by number by the time receive queues are read.
    auto programs = Programs();
    auto program = std::lower_bound(programs.begin(), programs.end(), queue->QuePrgNo,
                                    [](const ProgramRecord& p, std::int32_t no) { return p.ProgramNo < no; });
    // The search stops at the first number not below the wanted one: with programs 10 and 20,
    // asking for 15 finds 20, so equality must be tested as well.
    if (program == programs.end() || program->ProgramNo != queue->QuePrgNo)
        return RejectName("RecvQueRecord PrgId not define, seq=%d", array.current);
    // The program must exist and also have flag K; the two failures are logged with different
    // messages.
    if (program->ProgramFlag == 'K') return 0;
    return RejectName("RecvQueRecord PrgId is not Trig type, seq=%d", array.current);
}

std::int32_t CheckRcvQueName() {
    const ConfigArray& array = Config().RecvQueue;
    RecvQueueRecord* queue = Current<RecvQueueRecord>(array);
    if (!queue) return -1;
    // Only the form of the name is checked here; the rule for a queue named EVENT waits for
    // CheckRecvQueues, which looks through the whole section.
    if (IsValidName(queue->QueRcvName) != 0)
        return RejectName("RecvQueueRecord QueRcvName invalid, seq=%d", array.current);
    return 0;
}

std::int32_t CheckPubQueName() {
    const ConfigArray& array = Config().PubQueue;
    PubQueueRecord* queue = Current<PubQueueRecord>(array);
    if (!queue) return -1;
    // Works on the publish queue array's own position, so the logged index counts publish queues
    // and not receive queues.
    if (IsValidName(queue->QuePubName) != 0)
        return RejectName("PubQueueRecord QuePubName invalid, seq=%d", array.current);
    return 0;
}

std::int32_t CheckSubQueName() {
    const ConfigArray& array = Config().SubQueue;
    SubQueueRecord* queue = Current<SubQueueRecord>(array);
    if (!queue) return -1;
    // The same form rule as for the other queue names, with the index counted within the subscribe
    // queues.
    if (IsValidName(queue->QueSubName) != 0)
        return RejectName("SubQueueRecord QueSubName invalid, seq=%d", array.current);
    return 0;
}
