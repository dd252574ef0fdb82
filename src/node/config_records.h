// The fourteen configuration records of a node.
//
// One byte layout serves the record arrays of a process, the binary
// configuration file KeshUser.bin and the copies the start command puts into
// the kernel segment, so every record is packed (alignment 1: tables of these
// records follow each other in shared memory at any byte offset) and every
// field's offset is pinned below. Integers are 32-bit little-endian, strings
// NUL-terminated in fixed fields. Words no configuration field fills are 0
// unless a later owner gives them a meaning (named where one does).
#pragma once

#include <cstddef>
#include <cstdint>

// Value of System::Version after every read of the text configuration; the
// only mark of the layout in KeshUser.bin.
inline constexpr std::int32_t kConfigLayoutVersion = 630;

// These sizes count the NUL, so a queue name holds 40 characters and a topic name 256. The records
// below spell their array lengths as plain numbers: changing a constant here moves no field, so
// constant, array and pins have to change together.
inline constexpr std::size_t kNodeNameSize = 21;    // 20 characters and a NUL
inline constexpr std::size_t kAliasSize = 13;       // LocalAliasName
// Fits LocalPassword and DownPassword. UpNodeRecord::PassWord is 21 bytes wide, so a copy into
// that field should be bounded by the field's own size.
inline constexpr std::size_t kPasswordSize = 17;    // node passwords
inline constexpr std::size_t kQueueNameSize = 41;   // queue names
inline constexpr std::size_t kSystemEventSize = 256;
inline constexpr std::size_t kSecurityExitSize = 30;
inline constexpr std::size_t kTopicNameSize = 257;
// Bounds SendQueueRecord::PriorNum. The priorities lie in an array of their own, so this number
// does not enter into the size of a send queue record.
inline constexpr std::int32_t kMaxPriorPerQueue = 10;

#pragma pack(push, 1)

// System body and SelfNode body of KeshUser.Conf share this one record.
struct System {
    // At offset 0, so a reader can compare it with kConfigLayoutVersion before using any other
    // field of the record.
    std::int32_t Version;            // +0   kConfigLayoutVersion
    std::int32_t Reserved4;          // +4
    std::int32_t Reserved8;          // +8
    char LocalNodeName[21];          // +12
    char LocalAliasName[13];         // +33
    char LocalPassword[17];          // +46
    // The three strings fill 21 + 13 + 17 bytes from offset 12 and end at 63; this byte brings
    // SelfPort to 64. With such pads every integer already lies at a multiple of 4 within its
    // record, so the packing moves no field. It only lowers the records' alignment to 1, which
    // lets a table start at any byte. For the same reason an integer should be read through its
    // record, not through a plain int32_t pointer, which assumes an aligned address.
    std::uint8_t Pad63;              // +63
    std::int32_t SelfPort;           // +64  not in the text file
    std::int32_t Reserved68;         // +68
    std::int32_t QINNum;             // +72
    std::int32_t QOUTNum;            // +76
    std::int32_t QAUXNum;            // +80
    std::int32_t Reserved84;         // +84
    std::int32_t ProgramNum;         // +88
    std::int32_t ProcessNum;         // +92
    std::int32_t ZcliProcNum;        // +96
    std::int32_t SendQueNum;         // +100
    std::int32_t RecvQueNum;         // +104
    std::int32_t RouteNum;           // +108
    std::int32_t Reserved112;        // +112
    std::int32_t LogLevel;           // +116
    std::int32_t DebugMode;          // +120
    std::int32_t DebugLevel;         // +124
    std::int32_t LogSize;            // +128
    std::int32_t MinDiskSize;        // +132
    std::int32_t SendBufferNum;      // +136
    std::int32_t RecvBufferNum;      // +140
    // This word, MsgReqTime, KrnlRunFlag and EventFullRunFlag are state written by programs, not
    // settings from the text file. Copying a whole System over one in use therefore overwrites the
    // request counter and both flags along with the settings.
    std::int32_t MsgReqId;           // +144 request counter, id part (kernel)
    std::int32_t MsgReqTime;         // +148 request counter, time part (kernel)
    // Six words, 152 to 175. A new field can take one of them without moving UpNodeNum from 176,
    // provided the array shrinks by the same four bytes and the pins follow: a field at 152 leaves
    // five words starting at 156.
    std::int32_t Reserved152[6];     // +152
    std::int32_t UpNodeNum;          // +176
    std::int32_t DnNodeNum;          // +180
    std::int32_t NetNodeNum;         // +184
    std::int32_t NetSndQueNum;       // +188
    std::int32_t RcvHistoryMsgNum;   // +192
    std::int32_t TimeV;              // +196
    std::int32_t GateWay;            // +200
    std::int32_t QueSendNum;         // +204
    std::int32_t MaxClusMsgNum;      // +208
    std::int32_t MaxClusNodeNum;     // +212
    std::int32_t ClusMsgTimeout;     // +216
    // The same setting as SystemEvent below, held as bits. Nothing in the record keeps the two in
    // step, so code that changes the text in memory must also derive the bits again.
    std::int32_t EventDefine;        // +220 EventStyle bits from SystemEvent
    char SystemEvent[256];           // +224
    std::int32_t ListenPort;         // +480
    std::int32_t SuperviseFlag;      // +484
    std::int32_t ClientFlag;         // +488
    std::int32_t MaxPktSize;         // +492
    std::int32_t PubSubFlag;         // +496
    std::int32_t EventContentSize;   // +500
    std::int32_t KrnlRunFlag;        // +504 set by the kernel when it is up
    std::int32_t EventFullRunFlag;   // +508 set by the start command's option
    std::int32_t RollbackNum;        // +512
    std::int32_t LargeMsgSize;       // +516
    // Ends the record at 520 + 4 = 524. A field added after it changes that size, and with it the
    // start of whatever is stored behind a System in a file or segment, so files already written
    // would be misread.
    std::int32_t DupFileRenameFlag;  // +520
};

// Five character fields fill 21 + 1 + 21 + 21 + 21 = 85 bytes, and three pad bytes bring ConnPort
// to 88. SecurityExitFlag ends at 178, and the last pad rounds the record to 180, a multiple of 4:
// in an array that starts on a 4-byte boundary the integers of each record stay aligned.
struct UpNodeRecord {
    char UpName[21];                 // +0
    // A digit character, not a number: DYCON is '2', which does not equal the integer 2. A
    // zero-filled record holds NUL here, which is none of the four types.
    char LineType;                   // +21 '0' LAN100M, '1' LAN10M, '2' DYCON, '3' DIAL
    char NodeIP[21];                 // +22
    char UserName[21];               // +43
    char PassWord[21];               // +64
    std::uint8_t Pad85[3];           // +85
    std::int32_t ConnPort;           // +88
    std::int32_t DeadTime;           // +92
    std::int32_t BeatTime;           // +96
    std::int32_t ConnTime;           // +100
    std::int32_t ConnWaitTime;       // +104
    std::int32_t SendBlock;          // +108
    std::int32_t RecvBlock;          // +112
    std::int32_t SendBuf;            // +116
    std::int32_t RecvBuf;            // +120
    std::int32_t BlkSize;            // +124 not set by the configuration
    std::int32_t RouteFlag;          // +128
    std::int32_t SysBuffNum;         // +132
    std::int32_t RouteBuffNum;       // +136
    std::int32_t RoutePrior;         // +140
    // Bits and text of one setting, as with EventDefine and SystemEvent: a change to one does not
    // reach the other by itself.
    std::int32_t SecExitDefine;      // +144 bits from SecurityExitFlag
    char SecurityExitFlag[30];       // +148
    std::uint8_t Pad178[2];          // +178
};

// Name and password end at 21 + 17 = 38, so two pad bytes bring RegTime to 40. The address string
// ends at 68 + 21 = 89, and three more bring DownConnPort to 92.
struct DownNodeRecord {
    char DownName[21];               // +0
    char DownPassword[17];           // +21
    std::uint8_t Pad38[2];           // +38
    std::int32_t RegTime;            // +40
    // Active is 0, so a record that was only zeroed reads as an active node. Code that needs to
    // know whether a status was ever given cannot learn it from this word.
    std::int32_t DownStatus;         // +44 0 Active, 1 Pause, 2 Error
    std::int32_t Reserved48;         // +48
    std::int32_t RouteFlag;          // +52
    std::int32_t SysBuffNum;         // +56
    std::int32_t RouteBuffNum;       // +60
    std::int32_t RoutePrior;         // +64
    char DownNodeIP[21];             // +68
    std::uint8_t Pad89[3];           // +89
    std::int32_t DownConnPort;       // +92
};

// Characters and bytes only, 46 in all, which is no multiple of 4. Three routes take 138 bytes, so
// a table placed directly behind them starts 2 bytes off a 4-byte boundary, even if the routes
// themselves started on one.
struct RouteRecord {
    // With the usual meaning of these signs, a destination has to be matched against this field as
    // a pattern, since comparing for equality misses such records. Several records can match one
    // name: AB* and A?C both match ABC, and no field here ranks one above the other.
    char DestName[21];               // +0 may hold '*' and '?'
    char RouteNodeName[21];          // +21
    std::uint8_t Reserved42[4];      // +42
};

// ProgramAlias takes 9 bytes from 4, which puts the flag at 13 and needs two pad bytes before
// ProgramMaxNum. The two strings at the end fill 21 + 31 bytes from 24 to 76, so no pad follows
// them.
struct ProgramRecord {
    std::int32_t ProgramNo;          // +0
    char ProgramAlias[9];            // +4
    // The letters are easy to mix up: 'K' is Trig, while 'T' is Time.
    char ProgramFlag;                // +13 'C' Client, 'K' Trig, 'P' Period, 'T' Time
    std::uint8_t Pad14[2];           // +14
    std::int32_t ProgramMaxNum;      // +16
    std::int32_t Reserved20;         // +20
    char ProgramPara[21];            // +24
    char ProgramName[31];            // +45
};

// The record has a fixed size though its priorities vary in number: they are the PriorNum entries
// of the separate Prior array that start at PriorIndex. With PriorNum 3 and PriorIndex 5 they are
// entries 5, 6 and 7; with PriorNum 0 there are none and PriorIndex points to nothing of this
// queue. Inserting or removing an entry in that array shifts those behind it, so the PriorIndex of
// each queue whose entries lie there must be adjusted too.
struct SendQueueRecord {
    std::int32_t PriorNum;           // +0 its PriorRecords (0..10)
    std::int32_t PriorIndex;         // +4 its first PriorRecord in the Prior array
    char QueSndName[41];             // +8
    char QueDestNode[21];            // +49
    char QueRcvName[41];             // +70
    std::uint8_t Pad111;             // +111
    std::int32_t QueRecordNum;       // +112
    std::int32_t QueSpaceSize;       // +116
    std::int32_t QueSndBlkSize;      // +120
    std::int32_t QueSndBlkTimeout;   // +124
    std::int32_t QueSndBlkNum;       // +128
    std::int32_t QueSndMsgNum;       // +132
    std::int32_t QueSysQNum;         // +136
    std::int32_t Reserved140;        // +140
    // The same codes as in RecvQueueRecord, but at 144 instead of 52. A zeroed record means Buff.
    std::int32_t QueSaveMode;        // +144 0 Buff, 1 Disk
};

// Holds no reference to its queue: the owner is found only through the PriorIndex and PriorNum of
// the send queues. PriorNo is stored, so an entry's place in the array need not equal its number.
struct PriorRecord {
    std::int32_t PriorNo;            // +0
    std::int32_t PriorSndBlkNum;     // +4
};

// Has the size of PubQueueRecord and SubQueueRecord, 64 bytes, and the same layout up to 52: name,
// pad, QueRecordNum, QueSpaceSize. From 52 on they differ, as the save mode, program number and
// cluster flag here are reserved bytes there.
struct RecvQueueRecord {
    char QueRcvName[41];             // +0
    std::uint8_t Pad41[3];           // +41
    std::int32_t QueRecordNum;       // +44
    std::int32_t QueSpaceSize;       // +48
    std::int32_t QueSaveMode;        // +52 0 Buff, 1 Disk
    std::int32_t QuePrgNo;           // +56
    std::int32_t ClusterQueueFlag;   // +60
};

struct Pub_Sub {
    std::int32_t MaxTopicNum;        // +0
    std::int32_t SubCtrlQRecordNum;  // +4
    std::int32_t MaxSubNum;          // +8
};

struct PubQueueRecord {
    char QuePubName[41];             // +0
    std::uint8_t Pad41[3];           // +41
    std::int32_t QueRecordNum;       // +44
    std::int32_t QueSpaceSize;       // +48
    std::uint8_t Reserved52[12];     // +52
};

// Byte for byte the layout of PubQueueRecord, yet a type of its own, so the compiler refuses a
// pointer to one where the other is expected.
struct SubQueueRecord {
    char QueSubName[41];             // +0
    std::uint8_t Pad41[3];           // +41
    std::int32_t QueRecordNum;       // +44
    std::int32_t QueSpaceSize;       // +48
    std::uint8_t Reserved52[12];     // +52
};

// The size is odd, 257 + 42 = 299, so records of a table start at 0, 299, 598 and so on. That does
// no harm inside the table, which holds no integers, but a table of another type right behind it
// can start at an odd address.
struct TopicRecord {
    char TopicName[257];             // +0 levels separated by "/"
    std::uint8_t Reserved257[42];    // +257
};

// The three names fill 21 + 41 + 21 = 83 bytes without gaps, and one pad byte brings Weight to 84.
struct ClusterQueueRecord {
    char ClusterName[21];            // +0
    char QueueName[41];              // +21
    char QueueLocate[21];            // +62
    std::uint8_t Pad83;              // +83
    std::int32_t Weight;             // +84
    std::int32_t ResumeTime;         // +88
};

#pragma pack(pop)

// --- layout pins -----------------------------------------------------------

static_assert(sizeof(System) == 524);
// Offsets are pinned as well as sizes because a size alone misses a swap: exchanging LogSize and
// MinDiskSize leaves System at 524 bytes but breaks the pins at 128 and 132. A change of type that
// keeps the width, such as signed to unsigned, passes both kinds and has to be judged by hand.
static_assert(offsetof(System, Version) == 0);
static_assert(offsetof(System, Reserved4) == 4);
static_assert(offsetof(System, Reserved8) == 8);
static_assert(offsetof(System, LocalNodeName) == 12);
static_assert(offsetof(System, LocalAliasName) == 33);
static_assert(offsetof(System, LocalPassword) == 46);
static_assert(offsetof(System, Pad63) == 63);
static_assert(offsetof(System, SelfPort) == 64);
static_assert(offsetof(System, Reserved68) == 68);
static_assert(offsetof(System, QINNum) == 72);
static_assert(offsetof(System, QOUTNum) == 76);
static_assert(offsetof(System, QAUXNum) == 80);
static_assert(offsetof(System, Reserved84) == 84);
static_assert(offsetof(System, ProgramNum) == 88);
static_assert(offsetof(System, ProcessNum) == 92);
static_assert(offsetof(System, ZcliProcNum) == 96);
static_assert(offsetof(System, SendQueNum) == 100);
static_assert(offsetof(System, RecvQueNum) == 104);
static_assert(offsetof(System, RouteNum) == 108);
static_assert(offsetof(System, Reserved112) == 112);
static_assert(offsetof(System, LogLevel) == 116);
static_assert(offsetof(System, DebugMode) == 120);
static_assert(offsetof(System, DebugLevel) == 124);
static_assert(offsetof(System, LogSize) == 128);
static_assert(offsetof(System, MinDiskSize) == 132);
static_assert(offsetof(System, SendBufferNum) == 136);
static_assert(offsetof(System, RecvBufferNum) == 140);
static_assert(offsetof(System, MsgReqId) == 144);
static_assert(offsetof(System, MsgReqTime) == 148);
static_assert(offsetof(System, Reserved152) == 152);
// Together with the pin at 152 this fixes the reserved block at 24 bytes, so a word taken from it
// has to be balanced there.
static_assert(offsetof(System, UpNodeNum) == 176);
static_assert(offsetof(System, DnNodeNum) == 180);
static_assert(offsetof(System, NetNodeNum) == 184);
static_assert(offsetof(System, NetSndQueNum) == 188);
static_assert(offsetof(System, RcvHistoryMsgNum) == 192);
static_assert(offsetof(System, TimeV) == 196);
static_assert(offsetof(System, GateWay) == 200);
static_assert(offsetof(System, QueSendNum) == 204);
static_assert(offsetof(System, MaxClusMsgNum) == 208);
static_assert(offsetof(System, MaxClusNodeNum) == 212);
static_assert(offsetof(System, ClusMsgTimeout) == 216);
static_assert(offsetof(System, EventDefine) == 220);
static_assert(offsetof(System, SystemEvent) == 224);
static_assert(offsetof(System, ListenPort) == 480);
static_assert(offsetof(System, SuperviseFlag) == 484);
static_assert(offsetof(System, ClientFlag) == 488);
static_assert(offsetof(System, MaxPktSize) == 492);
static_assert(offsetof(System, PubSubFlag) == 496);
static_assert(offsetof(System, EventContentSize) == 500);
static_assert(offsetof(System, KrnlRunFlag) == 504);
static_assert(offsetof(System, EventFullRunFlag) == 508);
static_assert(offsetof(System, RollbackNum) == 512);
static_assert(offsetof(System, LargeMsgSize) == 516);
// With the size of 524 this also fixes the width of the last field, which no following offset
// could do.
static_assert(offsetof(System, DupFileRenameFlag) == 520);

static_assert(sizeof(UpNodeRecord) == 180);
static_assert(offsetof(UpNodeRecord, UpName) == 0);
static_assert(offsetof(UpNodeRecord, LineType) == 21);
static_assert(offsetof(UpNodeRecord, NodeIP) == 22);
static_assert(offsetof(UpNodeRecord, UserName) == 43);
static_assert(offsetof(UpNodeRecord, PassWord) == 64);
static_assert(offsetof(UpNodeRecord, Pad85) == 85);
static_assert(offsetof(UpNodeRecord, ConnPort) == 88);
static_assert(offsetof(UpNodeRecord, DeadTime) == 92);
static_assert(offsetof(UpNodeRecord, BeatTime) == 96);
static_assert(offsetof(UpNodeRecord, ConnTime) == 100);
static_assert(offsetof(UpNodeRecord, ConnWaitTime) == 104);
static_assert(offsetof(UpNodeRecord, SendBlock) == 108);
static_assert(offsetof(UpNodeRecord, RecvBlock) == 112);
static_assert(offsetof(UpNodeRecord, SendBuf) == 116);
static_assert(offsetof(UpNodeRecord, RecvBuf) == 120);
static_assert(offsetof(UpNodeRecord, BlkSize) == 124);
static_assert(offsetof(UpNodeRecord, RouteFlag) == 128);
static_assert(offsetof(UpNodeRecord, SysBuffNum) == 132);
static_assert(offsetof(UpNodeRecord, RouteBuffNum) == 136);
static_assert(offsetof(UpNodeRecord, RoutePrior) == 140);
static_assert(offsetof(UpNodeRecord, SecExitDefine) == 144);
static_assert(offsetof(UpNodeRecord, SecurityExitFlag) == 148);
static_assert(offsetof(UpNodeRecord, Pad178) == 178);

static_assert(sizeof(DownNodeRecord) == 96);
static_assert(offsetof(DownNodeRecord, DownName) == 0);
static_assert(offsetof(DownNodeRecord, DownPassword) == 21);
static_assert(offsetof(DownNodeRecord, Pad38) == 38);
static_assert(offsetof(DownNodeRecord, RegTime) == 40);
static_assert(offsetof(DownNodeRecord, DownStatus) == 44);
static_assert(offsetof(DownNodeRecord, Reserved48) == 48);
static_assert(offsetof(DownNodeRecord, RouteFlag) == 52);
static_assert(offsetof(DownNodeRecord, SysBuffNum) == 56);
static_assert(offsetof(DownNodeRecord, RouteBuffNum) == 60);
static_assert(offsetof(DownNodeRecord, RoutePrior) == 64);
static_assert(offsetof(DownNodeRecord, DownNodeIP) == 68);
static_assert(offsetof(DownNodeRecord, Pad89) == 89);
static_assert(offsetof(DownNodeRecord, DownConnPort) == 92);

static_assert(sizeof(RouteRecord) == 46);
static_assert(offsetof(RouteRecord, DestName) == 0);
static_assert(offsetof(RouteRecord, RouteNodeName) == 21);
static_assert(offsetof(RouteRecord, Reserved42) == 42);

static_assert(sizeof(ProgramRecord) == 76);
static_assert(offsetof(ProgramRecord, ProgramNo) == 0);
static_assert(offsetof(ProgramRecord, ProgramAlias) == 4);
static_assert(offsetof(ProgramRecord, ProgramFlag) == 13);
static_assert(offsetof(ProgramRecord, Pad14) == 14);
static_assert(offsetof(ProgramRecord, ProgramMaxNum) == 16);
static_assert(offsetof(ProgramRecord, Reserved20) == 20);
static_assert(offsetof(ProgramRecord, ProgramPara) == 24);
static_assert(offsetof(ProgramRecord, ProgramName) == 45);

static_assert(sizeof(SendQueueRecord) == 148);
static_assert(offsetof(SendQueueRecord, PriorNum) == 0);
static_assert(offsetof(SendQueueRecord, PriorIndex) == 4);
static_assert(offsetof(SendQueueRecord, QueSndName) == 8);
static_assert(offsetof(SendQueueRecord, QueDestNode) == 49);
static_assert(offsetof(SendQueueRecord, QueRcvName) == 70);
static_assert(offsetof(SendQueueRecord, Pad111) == 111);
static_assert(offsetof(SendQueueRecord, QueRecordNum) == 112);
static_assert(offsetof(SendQueueRecord, QueSpaceSize) == 116);
static_assert(offsetof(SendQueueRecord, QueSndBlkSize) == 120);
static_assert(offsetof(SendQueueRecord, QueSndBlkTimeout) == 124);
static_assert(offsetof(SendQueueRecord, QueSndBlkNum) == 128);
static_assert(offsetof(SendQueueRecord, QueSndMsgNum) == 132);
static_assert(offsetof(SendQueueRecord, QueSysQNum) == 136);
static_assert(offsetof(SendQueueRecord, Reserved140) == 140);
static_assert(offsetof(SendQueueRecord, QueSaveMode) == 144);

// The stride of the Prior array: entry PriorIndex of a send queue lies PriorIndex * 8 bytes from
// its start.
static_assert(sizeof(PriorRecord) == 8);
static_assert(offsetof(PriorRecord, PriorNo) == 0);
static_assert(offsetof(PriorRecord, PriorSndBlkNum) == 4);

static_assert(sizeof(RecvQueueRecord) == 64);
static_assert(offsetof(RecvQueueRecord, QueRcvName) == 0);
static_assert(offsetof(RecvQueueRecord, Pad41) == 41);
static_assert(offsetof(RecvQueueRecord, QueRecordNum) == 44);
static_assert(offsetof(RecvQueueRecord, QueSpaceSize) == 48);
static_assert(offsetof(RecvQueueRecord, QueSaveMode) == 52);
static_assert(offsetof(RecvQueueRecord, QuePrgNo) == 56);
static_assert(offsetof(RecvQueueRecord, ClusterQueueFlag) == 60);

static_assert(sizeof(Pub_Sub) == 12);
static_assert(offsetof(Pub_Sub, MaxTopicNum) == 0);
static_assert(offsetof(Pub_Sub, SubCtrlQRecordNum) == 4);
static_assert(offsetof(Pub_Sub, MaxSubNum) == 8);

static_assert(sizeof(PubQueueRecord) == 64);
static_assert(offsetof(PubQueueRecord, QuePubName) == 0);
static_assert(offsetof(PubQueueRecord, Pad41) == 41);
static_assert(offsetof(PubQueueRecord, QueRecordNum) == 44);
static_assert(offsetof(PubQueueRecord, QueSpaceSize) == 48);
static_assert(offsetof(PubQueueRecord, Reserved52) == 52);

static_assert(sizeof(SubQueueRecord) == 64);
static_assert(offsetof(SubQueueRecord, QueSubName) == 0);
static_assert(offsetof(SubQueueRecord, Pad41) == 41);
static_assert(offsetof(SubQueueRecord, QueRecordNum) == 44);
static_assert(offsetof(SubQueueRecord, QueSpaceSize) == 48);
static_assert(offsetof(SubQueueRecord, Reserved52) == 52);

// The reserved tail counts in the stride, so shortening it would shift each topic after the first.
static_assert(sizeof(TopicRecord) == 299);
static_assert(offsetof(TopicRecord, TopicName) == 0);
static_assert(offsetof(TopicRecord, Reserved257) == 257);

static_assert(sizeof(ClusterQueueRecord) == 92);
static_assert(offsetof(ClusterQueueRecord, ClusterName) == 0);
static_assert(offsetof(ClusterQueueRecord, QueueName) == 21);
static_assert(offsetof(ClusterQueueRecord, QueueLocate) == 62);
static_assert(offsetof(ClusterQueueRecord, Pad83) == 83);
static_assert(offsetof(ClusterQueueRecord, Weight) == 84);
static_assert(offsetof(ClusterQueueRecord, ResumeTime) == 88);
