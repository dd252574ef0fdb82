// The gateway's cluster tables in the kernel segment: clusters, their
// queues, the nodes of each queue, one line row per distinct node, and the
// two pools of checkers that answer senders' checks for cluster messages.
//
// Only the kernel reads and writes them; the layout still is the segment's
// (its sizes are counted by the start command). Little-endian. Fields that
// the kernel keeps as references to other entries hold 32-bit handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/link/check_wire.h"
#include "kernel/link/link_wire.h"
#include "node/config_records.h"
#include "node/layout.h"
#include "public/lists.h"

// The kernel's last error for cluster control failures.
inline constexpr int kErrClusterUnknown = 4001;
inline constexpr int kErrClusQueUnknown = 4002;
inline constexpr int kErrNoClusNode = 4003;
inline constexpr int kErrNoNodeChecker = 4004;
inline constexpr int kErrNoMsgChecker = 4005;
inline constexpr int kErrAlreadyChecking = 4006;
inline constexpr int kErrNotBroadcast = 4007;
inline constexpr int kErrBadMsgChecker = 4008;
inline constexpr int kErrBadNodeChecker = 4009;
inline constexpr int kErrLocateUnknown = 4010;
inline constexpr int kErrNoClusDest = 4011;

struct cluster {
    char ClusterName[kNodeNameSize];   // +0
    char Pad21[3];                     // +21
    std::int32_t QueIdx;               // +24 first cluster_que entry
    std::int32_t QueNum;               // +28 number of its cluster queues
    std::int32_t QueRef;               // +32 the kernel's own handle of that entry
};
static_assert(sizeof(cluster) == kClusterSize);
static_assert(offsetof(cluster, ClusterName) == 0 && offsetof(cluster, Pad21) == 21 &&
              offsetof(cluster, QueIdx) == 24 && offsetof(cluster, QueNum) == 28 &&
              offsetof(cluster, QueRef) == 32);

struct cluster_que {
    char QueueName[kQueueNameSize];    // +0
    char Pad41[3];                     // +41
    std::int32_t NodeIdx;              // +44 first NodeOfClusQue entry
    std::int32_t NodeRef;              // +48 the kernel's own handle of that entry
    std::int32_t NodeNum;              // +52 number of its nodes
    std::int32_t Cursor;               // +56 next node position to try
};
static_assert(sizeof(cluster_que) == kClusterQueSize);
static_assert(offsetof(cluster_que, QueueName) == 0 && offsetof(cluster_que, Pad41) == 41 &&
              offsetof(cluster_que, NodeIdx) == 44 && offsetof(cluster_que, NodeRef) == 48 &&
              offsetof(cluster_que, NodeNum) == 52 && offsetof(cluster_que, Cursor) == 56);

// One node of a cluster queue. Over a round each node is chosen Weight times.
struct NodeOfClusQue {
    std::int32_t LineIdx;        // +0  the node's ClusNodeLine row
    std::int32_t Weight;         // +4
    std::int32_t ResumeTime;     // +8  pause after a refusal; 0 in the record means TimeV
    std::int32_t Credits;        // +12 dispatches left in the round, from Weight
    std::int32_t PauseRemTime;   // +16 seconds, -1 when not paused
    std::int32_t Paused;         // +20 1 while paused
};
static_assert(sizeof(NodeOfClusQue) == kNodeOfClusQueSize);
static_assert(offsetof(NodeOfClusQue, LineIdx) == 0 && offsetof(NodeOfClusQue, Weight) == 4 &&
              offsetof(NodeOfClusQue, ResumeTime) == 8 && offsetof(NodeOfClusQue, Credits) == 12 &&
              offsetof(NodeOfClusQue, PauseRemTime) == 16 && offsetof(NodeOfClusQue, Paused) == 20);

// One distinct node (QueueLocate) of all cluster queues, sorted by name.
inline constexpr std::int32_t kClusLineUnknown = -1;
inline constexpr std::int32_t kClusLineSelf = 0;

struct ClusNodeLine {
    char NodeName[kNodeNameSize];   // +0
    char Pad21[3];                  // +21
    std::int32_t LineIdx;           // +24 kClusLineUnknown, kClusLineSelf, else the SIP line
};
static_assert(sizeof(ClusNodeLine) == kClusNodeLineSize);
static_assert(offsetof(ClusNodeLine, NodeName) == 0 && offsetof(ClusNodeLine, Pad21) == 21 &&
              offsetof(ClusNodeLine, LineIdx) == 24);

// Every element of a checker pool begins with this head: double-list links,
// its own index and whether it is allocated.
struct ElemHead {
    std::int32_t Prev;        // +0
    std::int32_t Next;        // +4
    std::int32_t Index;       // +8
    std::int32_t Allocated;   // +12
};
static_assert(sizeof(ElemHead) == 16);
static_assert(offsetof(ElemHead, Prev) == 0 && offsetof(ElemHead, Next) == 4 &&
              offsetof(ElemHead, Index) == 8 && offsetof(ElemHead, Allocated) == 12);

// A list of pool elements kept inside another record: the pool it draws from
// (a handle) and the list head over the pool's array.
struct ElemList {
    std::int32_t Pool;        // +0
    LinkHead Head;            // +4
};
static_assert(sizeof(ElemList) == 36);
static_assert(offsetof(ElemList, Pool) == 0 && offsetof(ElemList, Head) == 4);

// ClusMsgChecker State.
inline constexpr std::int32_t kMsgCheckerOffList = -1;
inline constexpr std::int32_t kMsgCheckerChecking = 0;
inline constexpr std::int32_t kMsgCheckerAnswerPending = 1;

// ClusNodeChecker State; also the index of the checker's list that holds it.
inline constexpr std::int32_t kNodeCheckerNone = -1;
inline constexpr std::int32_t kNodeCheckerToSend = 0;
inline constexpr std::int32_t kNodeCheckerNoLine = 1;
inline constexpr std::int32_t kNodeCheckerSent = 2;
inline constexpr std::int32_t kNodeCheckerAnswered = 3;
inline constexpr int kNodeCheckerLists = 4;

// A sender's check of one cluster message, asked of every node of the
// cluster queue. It stores the check packet (head, CHECK_HEAD, one entry) in
// host form.
struct ClusMsgChecker {
    ElemHead Elem;                            // +0
    UD_HEAD PktHead;                          // +16
    CHECK_HEAD CheckHead;                     // +244
    MSG_CHECK Entry;                          // +320
    std::int32_t State;                       // +356 kMsgChecker*
    std::int32_t Result;                      // +360 -5 at creation
    std::int32_t Deadline;                    // +364 seconds since 1970
    std::int32_t Answered;                    // +368 node answers received
    std::int32_t NodeNum;                     // +372
    ElemList NodeCheckers[kNodeCheckerLists]; // +376 by node-checker state
};
static_assert(sizeof(ClusMsgChecker) == kClusMsgCheckerSize);
static_assert(offsetof(ClusMsgChecker, Elem) == 0 && offsetof(ClusMsgChecker, PktHead) == 16 &&
              offsetof(ClusMsgChecker, CheckHead) == 244 && offsetof(ClusMsgChecker, Entry) == 320 &&
              offsetof(ClusMsgChecker, State) == 356 && offsetof(ClusMsgChecker, Result) == 360 &&
              offsetof(ClusMsgChecker, Deadline) == 364 && offsetof(ClusMsgChecker, Answered) == 368 &&
              offsetof(ClusMsgChecker, NodeNum) == 372 &&
              offsetof(ClusMsgChecker, NodeCheckers) == 376);

// One node's part of a ClusMsgChecker.
struct ClusNodeChecker {
    ElemHead Elem;              // +0
    std::int32_t Result;        // +16 -5 at creation
    std::int32_t State;         // +20 kNodeChecker*
    std::int32_t LineIdx;       // +24 the node's ClusNodeLine row
    std::int32_t CheckerIdx;    // +28 the owning ClusMsgChecker
};
static_assert(sizeof(ClusNodeChecker) == kClusNodeCheckerSize);
static_assert(offsetof(ClusNodeChecker, Elem) == 0 && offsetof(ClusNodeChecker, Result) == 16 &&
              offsetof(ClusNodeChecker, State) == 20 && offsetof(ClusNodeChecker, LineIdx) == 24 &&
              offsetof(ClusNodeChecker, CheckerIdx) == 28);
