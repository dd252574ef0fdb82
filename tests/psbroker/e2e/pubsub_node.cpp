/*
 * Lets a logged-in application talk to a running broker through the node's real queues. SendPs
 * fills the send buffers, then writes a request to QOUT and returns its time stamp; AwaitPsAnswer
 * uses that stamp to pick the matching answer from QAUX, and CallPs joins the two. GetFrom takes
 * copies through the client API instead. The subscription counts are read in a separate child, so
 * the test process can ask for them without attaching. PubSubNode supplies the configuration that
 * all of this relies on.
 */
#include "pubsub_node.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "kernel/app_codes.h"
#include "node/bqs.h"
#include "node/bufchain.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "psbroker/topic_tree.h"
#include "public/lists.h"
#include "zor/zor_test_util.h"

namespace pstest {

std::int32_t SendPs(const ZOR_ID& id, const PsCall& call, ZORMSG_INFO* out) {
    const bool sub = call.command == AQCMD_SUB || call.command == AQCMD_DELSUB;
    const char* queue = call.queue ? call.queue : sub ? kSubQ : kPubQ;
    ZORMSG_INFO info = e2e::Attributes(queue, "ps", BUF_MSG, call.content.size());
    std::strcpy(info.VersionId, "630");
    if (MakeMsgId(&info.MsgId, id.rgsLoc, kMsgIdLocal) != 0) return -1;
    info.CorrMsgId = call.corr;
    ZORPS_INFO ps{};
    std::snprintf(ps.TopicName, sizeof ps.TopicName, "%s", call.topic.c_str());
    ps.persistFlag = call.persist;
    ps.delFlag = call.command == AQCMD_DELSUB || call.command == AQCMD_DELPUB ? 1 : 0;
    ps.QueryTime = static_cast<std::int32_t>(std::time(nullptr));
    // Inside a transaction the topic information names the login's own slot; -1 stands for no
    // transaction. TxFlag below must agree with it.
    ps.TxSlot = call.inTransaction ? id.rgsLoc : -1;
    APP_QUE request{};
    request.mtype = kQueMtypeRequest;
    request.rtype = id.rgsLoc + kRgsTypeBase;
    request.RgsLoc = id.rgsLoc;
    std::snprintf(request.QueName, sizeof request.QueName, "%s", queue);
    request.Command = call.command;
    request.TxFlag = call.inTransaction ? kTxFlagInTx : 0;
    request.timeout = 120;
    request.QueryTime = ps.QueryTime;
    // The buffers are filled before the request goes to QOUT, since a reader may take the request
    // as soon as it is there.
    if (WriteBuffer(kSndBufPool, &info, &ps, call.content.data(), static_cast<int>(call.content.size()),
                    &request) != 0)
        return -1;
    if (out != nullptr) *out = info;
    // The stamp counts whole seconds, so requests sent by one login within the same second carry
    // the same one.
    return T_QueWrite(View().QOUT, &request, sizeof request) == 0 ? request.QueryTime : -1;
}

// Reads only answers of this login's type and drops those with another stamp, such as a late
// answer to a request that was sent without waiting. The wait applies to each read.
std::int32_t AwaitPsAnswer(const ZOR_ID& id, std::int32_t queryTime, int wait) {
    for (;;) {
        APP_QUE answer{};
        if (T_QueRead(View().QAUX, &answer, sizeof answer, id.rgsLoc + kRgsTypeBase, wait) < 0) return -1;
        if (answer.QueryTime == queryTime) return answer.Command;
    }
}

std::int32_t CallPs(const ZOR_ID& id, const PsCall& call, ZORMSG_INFO* info) {
    const std::int32_t stamp = SendPs(id, call, info);
    return stamp < 0 ? -1 : AwaitPsAnswer(id, stamp, 30);
}

std::int32_t Commit(const ZOR_ID& id) {
    APP_QUE request{};
    request.mtype = kQueMtypeRequest;
    request.rtype = id.rgsLoc + kRgsTypeBase;
    request.RgsLoc = id.rgsLoc;
    request.Command = AQCMD_COMMIT;
    request.TxFlag = kTxFlagInTx;
    request.timeout = 120;
    // A commit carries no message, so both ends of the buffer chain are marked as absent instead
    // of being left at zero.
    request.bufHead = request.bufTail = kNoLink;
    request.QueryTime = static_cast<std::int32_t>(std::time(nullptr));
    if (T_QueWrite(View().QOUT, &request, sizeof request) != 0) return -1;
    return AwaitPsAnswer(id, request.QueryTime, 30);
}

std::string GetFrom(ZOR_ID& id, const char* queue, ZORMSG_INFO* out) {
    ZORMSG_INFO info{};
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    ZORPS_INFO ps{};
    char* content = nullptr;
    if (zor_getsubmsg(&id, &info, &ps, &content, View().Krnl.Ctrl->Sys.TimeV) != 0) return "(none)";
    if (out != nullptr) *out = info;
    // The length comes from MsgLen, so content with zero bytes in it is returned whole.
    return std::string(content, static_cast<std::size_t>(info.MsgLen));
}

int SubsInUse(int persist) {
    return e2e::ReadTables<int>([persist] {
        const TopicTree tree = SharedTree();
        int used = 0;
        // With two persistent records and one other in use, persist 1 gives 2, 0 gives 1 and -1
        // gives 3.
        for (int i = 0; i < tree.subCount; ++i)
            used += tree.subs[i].TopicIdx >= 0 && (persist < 0 || tree.subs[i].PersistFlag == persist) ? 1 : 0;
        return used;
    });
}

int SubsWithId(const ZORMSG_ID& id) {
    return e2e::ReadTables<int>([id] {
        const TopicTree tree = SharedTree();
        int found = 0;
        for (int i = 0; i < tree.subCount; ++i) {
            const SubRecord& r = tree.subs[i];
            found += r.TopicIdx >= 0 && SameMsgId(r.MsgId, id) ? 1 : 0;
        }
        return found;
    });
}

std::string PubSubNode::Config() const {
    std::string text = zortest::ReadFile(ZOR_DEFAULT_CONF);
    const std::string off = "PubSubFlag = 0";
    // The default configuration must contain this exact text: if find misses it, replace throws
    // std::out_of_range.
    text.replace(text.find(off), off.size(), "PubSubFlag = 1");
    // [Topic] has to stay the last section, because ExtraTopics appends further TopicRecord
    // entries to it.
    return text + "[Pub_Sub]\nMaxTopicNum = 200\nSubCtrlQRecordNum = 50\nMaxSubNum = " + std::to_string(MaxSubs()) +
           "\n[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
           "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 50\nQueSpaceSize = 100\n"
           "[SubQueueRecord]\nQueSubName = SQ2\nQueRecordNum = 50\nQueSpaceSize = 100\n[Topic]\n"
           "[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = news/sportsday\n"
           "[TopicRecord]\nTopicName = news/weather\n[TopicRecord]\nTopicName = stock\n" +
           ExtraTopics();
}

}  // namespace pstest
