// The init calls: API records filled with the API's defaults. These differ
// from the text file's defaults in ProcessNum, LogLevel, DebugMode,
// DebugLevel and QueSndMsgNum.
#include "confapi/confapi.h"
#include "confapi/confapi_text.h"

namespace {

// Designated initialisers must follow the order in which the struct declares its members. A member
// left out would silently become 0, so those meant to be 0 or empty are written out as well.
constexpr ConfSys kSysDefaults{
    .ProgramNum = 20,
    .ProcessNum = 100,
    .ZcliProcNum = 100,
    .SendQueNum = 100,
    .RecvQueNum = 100,
    .RouteNum = 50,
    .UpNodeNum = 50,
    .DnNodeNum = 50,
    .NetNodeNum = 200,
    .NetSndQueNum = 100,
    .RcvHistoryMsgNum = 100,
    .MaxClusMsgNum = 200,
    .MaxClusNodeNum = 2000,
    .ClusMsgTimeout = 10,
    .QINNum = 1000,
    .QOUTNum = 1000,
    .QAUXNum = 1000,
    .SendBufferNum = 1000,
    .RecvBufferNum = 1000,
    .LogLevel = 2,
    .DebugMode = 0x3000fff,
    .DebugLevel = 2,
    .LogSize = 10240,
    .MinDiskSize = 20480,
    .MaxPktSize = -1,
    .GateWay = 0,
    .TimeV = 3,
    .QueSendNum = 100,
    .SystemEvent = {},
    .EventContentSize = 0,
    .ListenPort = 10240,
    .SuperviseFlag = 1,
    .ClientFlag = 0,
    .PubSubFlag = 0,
    .RollbackNum = 0,
    .LargeMsgSize = 0,
    .DupFileRenameFlag = 0,
};

// LineType is the character '1', not the number 1. NodeIP may stay empty, as CheckConfUpNode tests
// an address only when there is one.
constexpr ConfUpNode kUpNodeDefaults{
    .UpName = {},
    .NodeIP = {},
    .Pad42 = {},
    .ConnPort = 10240,
    .LineType = '1',
    .UserName = {},
    .PassWord = {},
    .Pad91 = 0,
    .DeadTime = 50,
    .BeatTime = 30,
    .ConnTime = 30,
    .ConnWaitTime = 30,
    .SendBlock = 8,
    .RecvBlock = 4,
    .SendBuf = 32768,
    .RecvBuf = 32768,
    .RouteFlag = 0,
    .RouteBuffNum = 100,
    .RoutePrior = 4,
    .SysBuffNum = 10,
    .SecurityExitFlag = {},
    .Pad170 = {},
};

// DownStatus 0 lies in the accepted range 0..2, and an empty DownPassword stands for no password,
// so both pass CheckConfDnNode unchanged.
constexpr ConfDnNode kDnNodeDefaults{
    .DownName = {},
    .DownPassword = {},
    .Pad38 = {},
    .RegTime = 30,
    .DownStatus = 0,
    .RouteFlag = 0,
    .RouteBuffNum = 100,
    .RoutePrior = 4,
    .SysBuffNum = 10,
};

// Not ready to be added as it stands: CheckConfSndQ refuses an empty QueRcvName and a destination
// that is neither a known node nor a route, so the caller has to fill in both.
constexpr ConfSndQ kSndQDefaults{
    .QueSndName = {},
    .QueDestNode = {},
    .QueRcvName = {},
    .QueRecordNum = 100,
    .QueSpaceSize = 1000,
    .QueSndMsgNum = 10,
    .QueSndBlkSize = 4,
    .QueSndBlkTimeout = 20,
    .QueSndBlkNum = 4,
    .QueSysQNum = 10,
    .QueSaveMode = 1,
};

// With QuePrgNo at -1 the queue triggers no program, and CheckConfRcvQ skips the program lookup.
constexpr ConfRcvQ kRcvQDefaults{
    .QueRcvName = {},
    .Pad41 = {},
    .QueRecordNum = 100,
    .QueSpaceSize = 1000,
    .QueSaveMode = 1,
    .QuePrgNo = -1,
    .ClusterQueueFlag = 0,
};

// A program left at 'C' cannot be named by a receive queue's QuePrgNo; that takes the flag 'K'.
constexpr ConfPrg kPrgDefaults{
    .ProgramNo = 0,
    .ProgramAlias = {},
    .ProgramFlag = 'C',
    .Pad14 = {},
    .ProgramMaxNum = 10,
    .ProgramPara = {},
    .ProgramName = {},
};

// The init call fills ClusterName alone; QueueName and QueueLocate stay empty for the caller to
// set.
constexpr ConfCluster kClusterDefaults{
    .ClusterName = {},
    .QueueName = {},
    .QueueLocate = {},
    .Pad83 = 0,
    .Weight = 1,
    .ResumeTime = 60,
};

constexpr ConfPubSub kPubSubDefaults{.MaxTopicNum = 100, .SubCtrlQRecordNum = 100, .MaxSubNum = 100};

// QueSpaceSize is 100 here, against 1000 for send and receive queues.
constexpr ConfPubSubQ kPubSubQDefaults{.Name = {}, .Pad41 = {}, .QueRecordNum = 100, .QueSpaceSize = 100};

// The defaults with the key taken from the name; a name longer than the key
// field is refused.
template <class R, std::size_t N>
ConfApiResult InitNamed(R* record, char (R::*key)[N], const R& defaults, const char* name) {
    if (!record || !name) return kConfFailed;
    std::string_view text = ArgView(name, N);
    // The key needs room for its NUL: a 22-byte field takes 21 characters and refuses 22. Testing
    // before the assignment leaves the caller's record untouched on refusal.
    if (text.size() >= N) return kConfFailed;
    *record = defaults;
    // The key goes in after the defaults, which would otherwise blank it. The result can be
    // ignored because the length has been tested; an empty name is accepted here.
    StoreText(record->*key, text);
    return kConfOk;
}

}  // namespace

extern "C" {

// Like the other init calls, this needs no open configuration, only a record to fill.
ConfApiResult zor_initsys(ConfSys* sys) {
    if (!sys) return kConfFailed;
    *sys = kSysDefaults;
    return kConfOk;
}

// A node's own names and password have no sensible default, so the record comes back blank.
ConfApiResult zor_initselfnode(ConfSelfNode* self) {
    if (!self) return kConfFailed;
    *self = ConfSelfNode{};
    return kConfOk;
}

ConfApiResult zor_initupnode(ConfUpNode* node, const char* name) {
    return InitNamed(node, &ConfUpNode::UpName, kUpNodeDefaults, name);
}

ConfApiResult zor_initdnnode(ConfDnNode* node, const char* name) {
    return InitNamed(node, &ConfDnNode::DownName, kDnNodeDefaults, name);
}

// Routes have no default values; RouteNodeName stays empty until the caller names a loaded node.
ConfApiResult zor_initroute(ConfRoute* route, const char* name) {
    return InitNamed(route, &ConfRoute::DestName, ConfRoute{}, name);
}

ConfApiResult zor_initsndq(ConfSndQ* queue, const char* name) {
    return InitNamed(queue, &ConfSndQ::QueSndName, kSndQDefaults, name);
}

ConfApiResult zor_initrcvq(ConfRcvQ* queue, const char* name) {
    return InitNamed(queue, &ConfRcvQ::QueRcvName, kRcvQDefaults, name);
}

// The key is a number, so InitNamed does not apply; any programNo is taken, negative ones
// included.
ConfApiResult zor_initprg(ConfPrg* program, std::int32_t programNo) {
    if (!program) return kConfFailed;
    *program = kPrgDefaults;
    program->ProgramNo = programNo;
    return kConfOk;
}

ConfApiResult zor_initcluster(ConfCluster* cluster, const char* name) {
    return InitNamed(cluster, &ConfCluster::ClusterName, kClusterDefaults, name);
}

ConfApiResult zor_initpubsub(ConfPubSub* pubsub) {
    if (!pubsub) return kConfFailed;
    *pubsub = kPubSubDefaults;
    return kConfOk;
}

// The alias below names this function by its plain symbol, so it must keep C linkage and stay
// defined in the same translation unit.
ConfApiResult zor_initpubq(ConfPubSubQ* queue, const char* name) {
    return InitNamed(queue, &ConfPubSubQ::Name, kPubSubQDefaults, name);
}

// Publish and subscription queues share the record and its defaults: one
// routine under both names.
ConfApiResult zor_initsubq(ConfPubSubQ* queue, const char* name) __attribute__((alias("zor_initpubq")));

// Apart from the name, the topic record comes back blank.
ConfApiResult zor_inittopic(ConfTopic* topic, const char* name) {
    return InitNamed(topic, &ConfTopic::TopicName, ConfTopic{}, name);
}

}  // extern "C"

