// The KeshUser schema: sections, record types, fields, values and comment
// lines of KeshUser.Conf, bound to the process's record arrays.
#include "config/keshuser_schema.h"

#include <array>
#include <string_view>

#include "config/config_checks.h"
#include "config/keshuser_texts.h"
#include "config/parafile.h"
#include "config/schema_builder.h"

namespace {

using namespace keshuser_texts;

// The single process-wide configuration. The record types below store the addresses of its arrays
// as compile-time constants, which works only because this object has static storage. It has to
// stay a namespace-scope object: a local or heap-allocated one could not be named in those
// constexpr tables.
NodeConfig g_config;

// One row per record array: the member, the size of one record and its name. AllocConfigRecords
// and FreeConfigRecords both walk this table, so an array left out would be neither allocated nor
// released by them. Keep the rows and kNodeConfigArrays in step: too many rows do not compile, but
// too few leave zeroed slots at the end whose null member pointer the loops would use. There are
// 13 rows against 14 record types because sections System and SelfNode share the System record.
constexpr std::array<NodeArraySlot, kNodeConfigArrays> kArraySlots{{
    {&NodeConfig::Sys, sizeof(System), "System"},
    {&NodeConfig::UpNode, sizeof(UpNodeRecord), "UpNode"},
    {&NodeConfig::DownNode, sizeof(DownNodeRecord), "DownNode"},
    {&NodeConfig::Route, sizeof(RouteRecord), "Route"},
    {&NodeConfig::Program, sizeof(ProgramRecord), "Program"},
    {&NodeConfig::SendQueue, sizeof(SendQueueRecord), "SendQueue"},
    {&NodeConfig::Prior, sizeof(PriorRecord), "Prior"},
    {&NodeConfig::RecvQueue, sizeof(RecvQueueRecord), "RecvQueue"},
    {&NodeConfig::PubSub, sizeof(Pub_Sub), "Pub_Sub"},
    {&NodeConfig::PubQueue, sizeof(PubQueueRecord), "PubQueue"},
    {&NodeConfig::SubQueue, sizeof(SubQueueRecord), "SubQueue"},
    {&NodeConfig::Topic, sizeof(TopicRecord), "Topic"},
    {&NodeConfig::ClusterQueue, sizeof(ClusterQueueRecord), "ClusterQueue"},
}};

// Row order matters, because record types pick their fields by count and first index. Offsets are
// written by hand and must match the record structs; text fields give size first, then offset. In
// UpNodeRecord, UpName takes bytes 0 to 20, the LineType char sits at 21, NodeIP starts at 22,
// UserName at 43 and PassWord at 64, ending at 84, so the int ConnPort goes to 88, the next
// multiple of 4. In value lists the first text is the word used in the file and the second the
// value kept for it: ProgramFlag "Trig" stands for "K".
constexpr auto kFieldSpecs = std::to_array<FieldSpec>({
    // Body of section System (the System record).
    IntField("ProgramNum", 88, "20", "T", kProgramNum),
    IntField("ProcessNum", 92, "50", "T", kProcessNum),
    IntField("ZcliProcNum", 96, "100", "T", kZcliProcNum),
    IntField("SendQueNum", 100, "100", "T", kSendQueNum),
    IntField("RecvQueNum", 104, "100", "T", kRecvQueNum),
    IntField("RouteNum", 108, "50", "", kRouteNum),
    IntField("UpNodeNum", 176, "50", "", kUpNodeNum),
    IntField("DnNodeNum", 180, "50", "", kDnNodeNum),
    IntField("NetNodeNum", 184, "200", "", kNetNodeNum),
    IntField("NetSndQueNum", 188, "100", "", kNetSndQueNum),
    IntField("RcvHistoryMsgNum", 192, "100", "", kRcvHistoryMsgNum),
    IntField("MaxClusMsgNum", 208, "200", "", kMaxClusMsgNum),
    IntField("MaxClusNodeNum", 212, "2000", "", kMaxClusNodeNum),
    IntField("ClusMsgTimeout", 216, "10", "", kClusMsgTimeout),
    LimitField("QINNum", 72, "1000", "1", "", "T", kQINNum),
    LimitField("QOUTNum", 76, "1000", "1", "", "T", kQOUTNum),
    LimitField("QAUXNum", 80, "1000", "1", "", "", kQAUXNum),
    LimitField("SendBufferNum", 136, "1000", "1", "", "T", kSendBufferNum),
    LimitField("RecvBufferNum", 140, "1000", "1", "", "T", kRecvBufferNum),
    ValueField("LogLevel", kFieldInt, 116, "Log_0", {{"Log_0", "0"}, {"Log_1", "1"}, {"Log_2", "2"}},
               "T", kLogLevel),
    HexField("DebugMode", 120, "0x0", "", kDebugMode),
    ValueField("DebugLevel", kFieldInt, 124, "DEBL1",
               {{"DEBL1", "1"}, {"DEBL2", "2"}, {"DEBL3", "3"}, {"DEBL4", "4"}, {"DEBL5", "5"}}, "",
               kDebugLevel),
    LimitField("LogSize", 128, "10240", "1", "", "T", kLogSize),
    IntField("MinDiskSize", 132, "20480", "T", kMinDiskSize),
    IntField("MaxPktSize", 492, "-1", "", kMaxPktSize),
    ValueField("GateWay", kFieldInt, 200, "0", {{"0", "0"}, {"1", "1"}}, "", kGateWay),
    LimitField("TimeV", 196, "3", "1", "", "", kTimeV),
    IntField("QueSendNum", 204, "100", "", kQueSendNum),
    StringField("SystemEvent", 256, 224, "", "T", kSystemEvent, SystemEvent),
    IntField("EventContentSize", 500, "0", "T", kEventContentSize),
    IntField("ListenPort", 480, "10240", "T", kListenPort),
    ValueField("SuperviseFlag", kFieldInt, 484, "1", {{"0", "0"}, {"1", "1"}}, "T", kSuperviseFlag),
    ValueField("ClientFlag", kFieldInt, 488, "0", {{"0", "0"}, {"1", "1"}}, "T", kClientFlag),
    ValueField("PubSubFlag", kFieldInt, 496, "0", {{"0", "0"}, {"1", "1"}}, "T", kPubSubFlag),
    LimitField("RollbackNum", 512, "0", "0", "", "", kRollbackNum),
    LimitField("LargeMsgSize", 516, "0", "0", "", "", kLargeMsgSize),
    ValueField("DupFileRenameFlag", kFieldInt, 520, "0", {{"0", "0"}, {"1", "1"}}, "", kDupFileRenameFlag),

    // Body of section SelfNode (the same System record).
    StringField("LocalNodeName", 21, 12, "", "RT", kLocalNodeName),
    StringField("LocalAliasName", 13, 33, "", "T", kLocalAliasName),
    StringField("LocalPassword", 17, 46, "NULL", "T", kLocalPassword),

    // UpNodeRecord.
    StringField("UpName", 21, 0, "", "URT", kUpName, CheckUpName),
    StringField("NodeIP", 21, 22, "", "T", kNodeIP),
    IntField("ConnPort", 88, "10240", "RT", kConnPort),
    ValueField("LineType", kFieldChar, 21, "LAN10M",
               {{"LAN100M", "0"}, {"LAN10M", "1"}, {"DYCON", "2"}, {"DIAL", "3"}}, "T", kLineType),
    StringField("UserName", 21, 43, "", "U", kUserName),
    StringField("PassWord", 21, 64, "", "U", kPassWord),
    IntField("DeadTime", 92, "50", "", kDeadTime),
    IntField("BeatTime", 96, "30", "", kBeatTime),
    IntField("ConnTime", 100, "30", "", kConnTime),
    IntField("ConnWaitTime", 104, "30", "", kConnWaitTime),
    IntField("SendBlock", 108, "8", "", kSendBlock),
    IntField("RecvBlock", 112, "4", "", kRecvBlock),
    LimitField("SendBuf", 116, "32768", "64", "", "", kSendBuf),
    LimitField("RecvBuf", 120, "32768", "64", "", "", kRecvBuf),
    IntField("RouteFlag", 128, "0", "", kRouteFlag),
    IntField("RouteBuffNum", 136, "100", "", kRouteBuffNum),
    IntField("RoutePrior", 140, "4", "", kRoutePrior),
    IntField("SysBuffNum", 132, "10", "", kSysBuffNum),
    StringField("SecurityExitFlag", 30, 148, "", "", kSecurityExitFlag, SecurityExitFlag),

    // DownNodeRecord.
    StringField("DownName", 21, 0, "", "URT", kDownName, CheckDownName),
    StringField("DownNodeIP", 21, 68, "", "T", kDownNodeIP),
    IntField("DownConnPort", 92, "10240", "T", kDownConnPort),
    StringField("DownPassword", 17, 21, "NULL", "T", kDownPassword),
    IntField("RegTime", 40, "30", "", kRegTime),
    ValueField("DownStatus", kFieldInt, 44, "Active", {{"Active", "0"}, {"Pause", "1"}, {"Error", "2"}},
               "", kDownStatus),
    IntField("RouteFlag", 52, "0", "", kRouteFlag),
    IntField("RouteBuffNum", 60, "100", "", kRouteBuffNum),
    IntField("RoutePrior", 64, "4", "", kRoutePrior),
    IntField("SysBuffNum", 56, "10", "", kSysBuffNum),

    // RouteRecord.
    StringField("DestName", 21, 0, "", "RT", kDestName),
    StringField("RouteNodeName", 21, 21, "", "RT", kRouteNodeName, CheckRouteRecord),

    // ProgramRecord.
    LimitField("ProgramNo", 0, "100", "100", "9999", "URT", kProgramNo),
    StringField("ProgramAlias", 9, 4, "CLI_PRG", "", kProgramAlias),
    ValueField("ProgramFlag", kFieldChar, 13, "Client",
               {{"Client", "C"}, {"Trig", "K"}, {"Period", "P"}, {"Time", "T"}}, "RT", kProgramFlag),
    IntField("ProgramMaxNum", 16, "10", "RT", kProgramMaxNum),
    StringField("ProgramPara", 21, 24, "", "T", kProgramPara),
    StringField("ProgramName", 31, 45, "", "T", kProgramName),

    // SendQueueRecord. A block of 10 K or more would not fit a link packet,
    // and 0 would divide by zero in the send scheduler: 1..9.
    StringField("QueSndName", 41, 8, "", "URT", kQueSndName, CheckQueSndName),
    StringField("QueDestNode", 21, 49, "", "RT", kQueDestNode, CheckQueDestNode),
    StringField("QueRcvName", 41, 70, "", "RT", kQueRcvNameSnd, CheckQueRcvName),
    IntField("QueRecordNum", 112, "100", "T", kQueRecordNum),
    IntField("QueSpaceSize", 116, "1000", "T", kQueSpaceSize),
    IntField("QueSndMsgNum", 132, "1", "", kQueSndMsgNum, CheckQueSndMsgNum),
    LimitField("QueSndBlkSize", 120, "4", "1", "9", "T", kQueSndBlkSize),
    IntField("QueSndBlkTimeout", 124, "20", "", kQueSndBlkTimeout),
    IntField("QueSndBlkNum", 128, "4", "", kQueSndBlkNum),
    IntField("QueSysQNum", 136, "10", "", kQueSysQNum),
    ValueField("QueSaveMode", kFieldInt, 144, "Disk", {{"Buff", "0"}, {"Disk", "1"}}, "T", kQueSaveMode),

    // PriorRecord.
    LimitField("PriorNo", 0, "4", "1", "10", "RT", kPriorNo),
    IntField("PriorSndBlkNum", 4, "4", "RT", kPriorSndBlkNum),

    // RecvQueueRecord.
    StringField("QueRcvName", 41, 0, "", "URT", kQueRcvName, CheckRcvQueName),
    IntField("QueRecordNum", 44, "100", "T", kQueRecordNum),
    IntField("QueSpaceSize", 48, "1000", "T", kQueSpaceSize),
    ValueField("QueSaveMode", kFieldInt, 52, "Disk", {{"Buff", "0"}, {"Disk", "1"}}, "T", kQueSaveMode),
    IntField("QuePrgNo", 56, "-1", "T", kQuePrgNo, CheckQuePrgNo),
    IntField("ClusterQueueFlag", 60, "0", "T", kClusterQueueFlag),

    // Body of section Pub_Sub.
    IntField("MaxTopicNum", 0, "100", "", kMaxTopicNum),
    IntField("SubCtrlQRecordNum", 4, "100", "", kSubCtrlQRecordNum),
    IntField("MaxSubNum", 8, "100", "", kMaxSubNum),

    // PubQueueRecord.
    StringField("QuePubName", 41, 0, "PubQ", "URT", kQuePubName, CheckPubQueName),
    IntField("QueRecordNum", 44, "100", "T", kQueRecordNum),
    IntField("QueSpaceSize", 48, "100", "T", kQueSpaceSize),

    // SubQueueRecord.
    StringField("QueSubName", 41, 0, "SubQ", "URT", kQueSubName, CheckSubQueName),
    IntField("QueRecordNum", 44, "100", "T", kQueRecordNum),
    IntField("QueSpaceSize", 48, "100", "T", kQueSpaceSize),

    // TopicRecord.
    StringField("TopicName", 257, 0, "Topic", "URT", kTopicName),

    // ClusterQueueRecord.
    StringField("ClusterName", 21, 0, "", "RT", kClusterName),
    StringField("QueueName", 41, 21, "", "RT", kQueueName),
    StringField("QueueLocate", 21, 62, "", "RT", kQueueLocate),
    IntField("Weight", 84, "1", "RT", kWeight),
    IntField("ResumeTime", 88, "60", "", kResumeTime),
});

// Counted in a separate step because the row total is a template argument of BuildValueRows, so it
// has to be known at compile time. Given limits take rows here as well as listed values: the table
// has 33 listed values and 17 non-empty limits, and these 50 together with the 111 fields make the
// 161 asserted below.
constexpr std::size_t kValueRowCount = ValueRowCount(kFieldSpecs);
// The values of the whole field table in one flat array, built at compile time from the same specs
// as kFields. Adding a listed value or a limit changes its length, and the row total asserted
// below has to be changed with it.
constexpr auto kValues = BuildValueRows<kValueRowCount>(kFieldSpecs);
// The rows keep the order of kFieldSpecs, so the record types' ranges apply to them: UpNodeRecord
// has 19 fields from 40, which is rows 40 to 58, and DownNodeRecord starts at 59. Names alone do
// not identify a row, since RouteFlag, QueRecordNum and others occur in several records at
// different offsets.
constexpr auto kFields = BuildFieldRows(kFieldSpecs);

// Matches the end of the last range, ClusterQueueRecord with 5 fields from 106. A field added to
// or taken from a record changes this number, that record's field count and the first index of
// each record type after it. One more field in UpNodeRecord makes its count 20 and moves
// DownNodeRecord from 59 to 60.
static_assert(kFields.size() == 111);
// 159 rows of the shipped schema plus the two limits of QueSndBlkSize.
static_assert(kValueRowCount == 161);

// Record types: name, comment, template, level, size, fields (count, first),
// comment lines (count, first), checks (start, end), array.
constexpr std::array<RecordDef, 14> kRecordTypes{{
    {"", "", 'Y', 0, sizeof(System), 37, 0, 1, 21, nullptr, nullptr, &g_config.Sys},
    {"", "", 'Y', 0, sizeof(System), 3, 37, 1, 24, nullptr, nullptr, &g_config.Sys},
    {"UpNodeRecord", "", 'Y', 1, sizeof(UpNodeRecord), 19, 40, 1, 34, nullptr, CheckUpNodeTimes,
     &g_config.UpNode},
    {"DownNodeRecord", "", 'Y', 1, sizeof(DownNodeRecord), 10, 59, 1, 41, nullptr, CheckDnNodePassword,
     &g_config.DownNode},
    {"RouteRecord", "", 'Y', 1, sizeof(RouteRecord), 2, 69, 1, 44, nullptr, nullptr, &g_config.Route},
    {"ProgramRecord", "", 'Y', 1, sizeof(ProgramRecord), 6, 71, 1, 51, nullptr, CheckProgramRecord,
     &g_config.Program},
    {"SendQueueRecord", "", 'Y', 1, sizeof(SendQueueRecord), 11, 77, 1, 55, nullptr, nullptr,
     &g_config.SendQueue},
    {"PriorRecord", kRecPrior, 'N', 2, sizeof(PriorRecord), 2, 88, 1, 56, nullptr, AttachPriorRecord,
     &g_config.Prior},
    {"RecvQueueRecord", "", 'Y', 1, sizeof(RecvQueueRecord), 6, 90, 1, 62, nullptr, CfgNoCheck,
     &g_config.RecvQueue},
    {"", "", 'Y', 0, sizeof(Pub_Sub), 3, 96, 1, 65, nullptr, nullptr, &g_config.PubSub},
    {"PubQueueRecord", "", 'Y', 1, sizeof(PubQueueRecord), 3, 99, 1, 68, nullptr, CfgNoCheck,
     &g_config.PubQueue},
    {"SubQueueRecord", "", 'Y', 1, sizeof(SubQueueRecord), 3, 102, 1, 71, nullptr, CfgNoCheck,
     &g_config.SubQueue},
    {"TopicRecord", "", 'Y', 1, sizeof(TopicRecord), 1, 105, 1, 74, nullptr, CfgNoCheck, &g_config.Topic},
    {"ClusterQueueRecord", "", 'Y', 1, sizeof(ClusterQueueRecord), 5, 106, 1, 77, nullptr, nullptr,
     &g_config.ClusterQueue},
}};

// Sections: name, comment, template, kind, record types (count, first),
// mandatory, comment lines (count, first), checks (before, after).
constexpr std::array<SectionDef, 13> kSections{{
    {"System", kSecSystem, 'Y', 0, 1, 0, 0, 21, 0, nullptr, CheckRecordNumLimits},
    {"SelfNode", kSecSelfNode, 'Y', 0, 1, 1, 1, 2, 22, BeginSelfNode, CheckSelfNode},
    {"UpNode", kSecUpNode, 'Y', 1, 1, 2, 0, 9, 25, nullptr, SortUpNodes},
    {"DownNode", kSecDownNode, 'Y', 1, 1, 3, 0, 6, 35, nullptr, SortDnNodes},
    {"Route", kSecRoute, 'N', 1, 1, 4, 0, 2, 42, nullptr, nullptr},
    {"Program", kSecProgram, 'Y', 1, 1, 5, 0, 6, 45, nullptr, SortPrograms},
    {"SendQueue", kSecSendQueue, 'Y', 2, 2, 6, 0, 3, 52, nullptr, OrderSendQueues},
    {"RecvQueue", kSecRecvQueue, 'Y', 1, 1, 8, 0, 5, 57, nullptr, CheckRecvQueues},
    {"Pub_Sub", kSecPubSub, 'Y', 0, 1, 9, 0, 2, 63, CfgNoCheck, CfgNoCheck},
    {"PubQueue", kSecPubQueue, 'N', 1, 1, 10, 0, 2, 66, nullptr, SortPubQueues},
    {"SubQueue", kSecSubQueue, 'N', 1, 1, 11, 0, 2, 69, nullptr, SortSubQueues},
    {"Topic", kSecTopic, 'N', 1, 1, 12, 0, 2, 72, nullptr, CfgNoCheck},
    {"ClusterQueue", kSecClusterQueue, 'N', 1, 1, 13, 0, 2, 75, nullptr, nullptr},
}};

// Compares the three hand-numbered tables at compile time, so a mismatch it detects stops the
// build instead of showing up when a file is read. Sections refer to record types by count and
// first index too: SendQueue takes 2 from 6, which are SendQueueRecord and the PriorRecord nested
// under it at level 2. The comment lines are not passed in, so their ranges in both tables have to
// be kept right by hand.
static_assert(SchemaIsConsistent(kSections, kRecordTypes, kFieldSpecs));

constexpr std::string_view kHashes = "############################################################";
// Catches a miscounted character in the literal, which is hard to see by eye.
static_assert(kHashes.size() == 60);

constexpr std::array<std::string_view, 79> kCommentLines{{
    kHashes,                                                       // 0
    "#               Pelmorix configure file                  #",  // 1
    kHashes,                                                       // 2
    "#",                                                           // 3
    "# LogLevel= Log_0, Log_1, Log_2",                             // 4
    kLine5,
    "#",                                                           // 6
    kLine7,
    kLine8,
    "#",                                                           // 9
    "# ListenPort",                                                // 10
    kLine11,
    kLine12,
    kLine13,
    kLine14,
    "#",                                                           // 15
    "# EventContentSize",                                          // 16
    kLine17,
    kLine18,
    kLine19,
    "#", "#", "#", "#", "#", "#", "#",                             // 20-26
    "# LineType= LAN100M, LAN10M, DYCON, DIAL ...",                // 27
    kLine28,
    "#",                                                           // 29
    "# SecurityExitFlag= NetSec,TransSec,APISec",                  // 30
    kLine31,
    kLine32,
    "#", "#", "#", "#",                                            // 33-36
    "# DownStatus= Active, Pause, Error",                          // 37
    kLine38,
    "#", "#", "#", "#", "#", "#", "#", "#",                        // 39-46
    "# ProgramAlias, length = 8",                                  // 47
    "# ProgramFlag= Trig, Period, Time Client",                    // 48
    kLine49,
    "#", "#", "#", "#", "#", "#", "#", "#", "#",                   // 50-58
    "# QueSaveMode= Disk, Buff",                                   // 59
    kLine60,
    "#", "#", "#", "#", "#", "#", "#", "#", "#",                   // 61-69
    "#", "#", "#", "#", "#", "#", "#", "#", "#",                   // 70-78
}};

// Joins the tables with the two functions that create and drop the record arrays, so code holding
// only the schema can manage the storage its record types point to. Both functions are defined
// further down and work on g_config, not on a configuration passed in.
const ConfigSchema kSchema{kSections, kRecordTypes, kFields, kValues, kCommentLines,
                           AllocConfigRecords, FreeConfigRecords};

}  // namespace

// Lets other code go through the arrays with their record sizes and names without a list of its
// own. The span looks at a static table, so it stays valid for the life of the process.
std::span<const NodeArraySlot, kNodeConfigArrays> NodeConfigArrays() { return kArraySlots; }

// Returns the same object the schema's record types point to, so a change made through this
// reference is what the schema's users see, with no copy in between. The reference outlives
// FreeConfigRecords, but the records reached through it do not.
NodeConfig& Config() { return g_config; }

// The schema is read-only, but the arrays its record types point to are the live, changeable ones
// in g_config.
const ConfigSchema& KeshUserSchema() { return kSchema; }

// Hands the parameter file code this schema, including the allocate and free functions in it.
void InstallConfigSchema() { ParaFile_Install(kSchema); }

// Gives each array of kArraySlots its storage, in table order, and returns 0, or -1 when the
// records are already allocated or one array fails. It sets current but not count, so whatever
// count an array holds on entry is what AllocConfigArray gets to see.
std::int32_t AllocConfigRecords() {
    NodeConfig& cfg = g_config;
    // A second call without FreeConfigRecords in between is refused before anything is touched, so
    // loaded records and their current positions stay as they are.
    if (cfg.Allocated) return -1;
    for (const NodeArraySlot& slot : kArraySlots) {
        ConfigArray& array = cfg.*slot.Member;
        array.current = 0;
        // Stops at the first failure and undoes nothing: if the fourth array fails, the first
        // three keep what they were given and Allocated stays false. FreeConfigRecords clears such
        // a half-finished state, because it does not depend on that flag.
        if (AllocConfigArray(array, slot.RecordSize) != 0) return -1;
    }
    // Set only once the whole table has succeeded, so true means that each array went through
    // AllocConfigArray without an error.
    cfg.Allocated = true;
    return 0;
}

// Clears all the arrays whether or not they were marked as allocated, so it can be called twice or
// after a failed AllocConfigRecords. The result only tells which case it was: 0 when a complete
// allocation was dropped, -1 when there was none. A -1 therefore does not mean that storage was
// kept.
std::int32_t FreeConfigRecords() {
    NodeConfig& cfg = g_config;
    // Read now because the flag is cleared below, before the result is formed.
    bool wasAllocated = cfg.Allocated;
    ResetSections();
    for (const NodeArraySlot& slot : kArraySlots) {
        ConfigArray& array = cfg.*slot.Member;
        // Pointers and references to records obtained earlier through Config() must not be used
        // after this.
        array.data.reset();
        // With the storage gone, a count left above zero would announce records that no longer
        // exist, and the next AllocConfigRecords would start from the old number.
        array.count = 0;
        array.current = 0;
    }
    // Makes AllocConfigRecords possible again; while the flag is true it refuses.
    cfg.Allocated = false;
    return wasAllocated ? 0 : -1;
}
