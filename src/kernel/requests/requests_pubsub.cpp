// Publish/subscribe requests: forwarded to the broker's queues, or, for a
// publication inside a transaction, stored there until the commit.
#include <cstring>
#include <string>

#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/requests/requests.h"
#include "kernel/requests/requests_common.h"
#include "node/log.h"
#include "node/segments.h"

namespace {

std::int32_t RefusalCode(std::int32_t command) {
    switch (command) {
        case AQCMD_PUB: return kAnsPubFail;
        case AQCMD_DELPUB: return kAnsDelPubFail;
        case AQCMD_SUB: return kAnsSubFail;
        default: return kAnsDelSubFail;
    }
}

enum class Topic { EmptyTree, Wrong, Exists };

// Whether the topic string names a node of the topic tree: each component,
// without wildcards, found by its whole name among the children of the node
// of the previous component (the top-level nodes for the first).
Topic FindTopic(const char* topic) {
    const MsgShmView& msg = View().Msg;
    SemHold lock(kSemTopic);
    if (!lock.held() || msg.Head == nullptr || msg.TopicHead == nullptr || msg.TopicNode == nullptr)
        return Topic::Wrong;
    const auto* top = reinterpret_cast<const TopicHead*>(msg.TopicHead);
    const auto* nodes = reinterpret_cast<const TopicNode*>(msg.TopicNode);
    const int count = msg.Head->MaxTopicNum;
    if (top->Num <= 0 || top->Head < 0) return Topic::EmptyTree;
    std::int32_t first = top->Head;
    for (const char* rest = topic;;) {
        char component[kTopicLevelSize];
        int wildcard = 0;
        const char* next = GetNextSubTopic(rest, component, &wildcard);
        if (wildcard) return Topic::Wrong;
        std::int32_t found = -1;
        // The walk never takes more steps than there are nodes, whatever
        // the links say.
        for (std::int32_t i = first, steps = 0; i >= 0 && i < count && steps < count;
             i = nodes[i].BrotherNext, ++steps) {
            if (std::strncmp(nodes[i].TopicName, component, kTopicLevelSize) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) return Topic::Wrong;
        if (next == nullptr) return Topic::Exists;
        first = nodes[found].SonHandle.Head;
        rest = next;
    }
}

// The receive-queue row the request goes to; -1 when there is none.
int TargetRow(APP_QUE& request) {
    const ProcessView& view = View();
    if (request.Command == AQCMD_SUB || request.Command == AQCMD_DELSUB) return view.SubCtrlQueRow;
    request.QueName[kAppQueNameChars] = '\0';
    const int pubIdx = GetPubQueIdx(request.QueName);
    if (pubIdx < 0 || view.PubQueRowBefore < 0) {
        ErrHere(3);
        WriteSysLog("Pub Que[%s] is unknown", request.QueName);
        return -1;
    }
    return view.PubQueRowBefore + pubIdx;
}

}  // namespace

void HandlePubSub(APP_QUE& request, DataUnit& first) {
    auto refuse = [&] {
        ReleaseRequestChain(request);
        AnswerOnQaux(request, RefusalCode(request.Command), kAnsTextPut);
    };
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    if (ctrl == nullptr || ctrl->Sys.PubSubFlag != 1) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: sys not support Pub/Sub.");
        refuse();
        return;
    }
    if (!HasChain(request)) {
        ErrHere(3);
        WriteSysLog("Handle_QOUT_msg: T_QueRead read AQCMD_SUB, but failed for buf head is null.");
        refuse();
        return;
    }
    auto& info = *reinterpret_cast<ZORMSG_INFO*>(first.data);
    auto& ps = *reinterpret_cast<ZORPS_INFO*>(first.data + kZorMsgInfoSize);
    ForceInfoTerminators(info);
    ps.TopicName[sizeof ps.TopicName - 1] = '\0';

    const int row = TargetRow(request);
    if (row < 0) {
        refuse();
        return;
    }
    if (request.Command != AQCMD_PUB || request.TxFlag != kTxFlagInTx) {
        // The broker answers what it was given; only a publication waits for
        // a commit.
        APP_QUE forward = request;
        forward.TxFlag = 0;
        if (SndMsgToRcvQue(row, &forward, &info, nullptr, 0, 0) != 0) refuse();
        return;
    }
    // Inside a transaction the broker sees the publication only after the
    // commit, so the kernel checks its topic now.
    const std::string topic(ps.TopicName);
    if (const Topic found = FindTopic(topic.c_str()); found != Topic::Exists) {
        if (found == Topic::Wrong) {
            ErrHere(3);
            WriteSysLog("TopicString[%s] is wrong", topic.c_str());
        }
        refuse();
        return;
    }
    // Recorded open before it is stored (see HandlePut).
    MarkRequestTransaction(request);
    if (SndMsgToRcvQue(row, &request, &info, nullptr, 0, 0) != 0) {
        refuse();
        return;
    }
    AnswerOnQaux(request, kAnsPubOk, kAnsTextPut);
}
