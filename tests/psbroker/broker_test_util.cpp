/*
 * Plays client, kernel and broker in one process and carries a publish/subscribe request from its
 * making to its answer. Send writes the message and its topic information to the send buffer pool
 * and has the kernel side handle the request; Serve adds a pass over both broker queues and
 * collects the answer from QAUX. The row, count and path helpers read shared tables and settings,
 * so they need an attached process. InBroker provides one, with the topics loaded before the test
 * body runs.
 */
#include "broker_test_util.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "kernel/app_codes.h"
#include "kernel/rcvq/pubsub_names.h"
#include "kernel/requests/requests_test_util.h"
#include "node/bufchain.h"
#include "node/env.h"
#include "node/msgid.h"
#include "node/segments.h"
#include "psbroker/broker_loop.h"
#include "psbroker/topic_reload.h"

namespace brokertest {

// Topics passed in replace the four default ones and must be whole TopicRecord entries, because
// they are pasted in right after [Topic]. The control and publish queues take 15 records each, so
// 11 requests left waiting in one of them still fit.
std::string PubSubConfig(int maxSubs, const std::string& topics) {
    return kerneltest::TestConfig("PubSubFlag = 1\n") + "[Pub_Sub]\nMaxTopicNum = 20\nSubCtrlQRecordNum = 15\nMaxSubNum = " +
           std::to_string(maxSubs) +
           "\n[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 15\nQueSpaceSize = 20\n"
           "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 10\nQueSpaceSize = 20\n"
           "[SubQueueRecord]\nQueSubName = SQ2\nQueRecordNum = 10\nQueSpaceSize = 20\n[Topic]\n" +
           (topics.empty() ? "[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = news/sportsday\n"
                             "[TopicRecord]\nTopicName = news/weather\n[TopicRecord]\nTopicName = stock\n"
                           : topics);
}

ZORMSG_INFO Send(const PsRequest& r) {
    const bool sub = r.command == AQCMD_SUB || r.command == AQCMD_DELSUB;
    const char* queue = r.queue ? r.queue : sub ? kSubQ : kPubQ;
    ZORMSG_INFO info = kerneltest::MakeInfo(queue, "ps");
    EXPECT_EQ(MakeMsgId(&info.MsgId, r.slot, kMsgIdLocal), 0);
    // Overwrites the slot that MakeMsgId was given, so the id no longer names the sender. The
    // answer then has to be fetched with AnswerOfType, as Serve looks under the slot.
    if (r.reservedThird >= 0) info.MsgId.rgsLoc = static_cast<std::uint16_t>(r.reservedThird);
    info.CorrMsgId = r.corr;
    info.Expiry = r.expiry;
    info.MsgLen = static_cast<std::int32_t>(r.content.size());
    ZORPS_INFO ps{};
    std::strncpy(ps.TopicName, r.topic.c_str(), sizeof ps.TopicName - 1);
    ps.persistFlag = r.persist;
    ps.delFlag = r.command == AQCMD_DELSUB || r.command == AQCMD_DELPUB ? 1 : 0;
    ps.QueryTime = static_cast<std::int32_t>(std::time(nullptr));
    ps.TxSlot = r.txSlot;
    APP_QUE request = kerneltest::MakeBare(r.command, r.slot, 0);
    std::strncpy(request.QueName, queue, sizeof request.QueName - 1);
    request.QueryTime = ps.QueryTime;
    EXPECT_EQ(WriteBuffer(kSndBufPool, &info, &ps, r.content.data(), static_cast<int>(r.content.size()), &request),
              0);
    kerneltest::Serve(request);
    return info;
}

std::int32_t AnswerOfType(int type) { return kerneltest::TakeAnswer(View().QAUX, type).Command; }

std::int32_t Serve(const PsRequest& request, ZORMSG_INFO* info) {
    const ZORMSG_INFO sent = Send(request);
    if (info != nullptr) *info = sent;
    // Both queues are served whatever the command, so requests left by an earlier Send are handled
    // in this pass too.
    ServeSubRequests();
    ServePubRequests();
    return AnswerOfType(request.slot + kRgsTypeBase);
}

int SubRow(const char* queue) { return View().SubQueRowBefore + GetSubQIdx(queue); }

std::string TakeMsg(const char* queue, ZORMSG_INFO* info) {
    kerneltest::Serve(kerneltest::MakeGet(queue, ZORMSG_INFO{}, 0, 0));
    const APP_QUE answer = kerneltest::InAnswer(0);
    if (answer.Command != kAnsGetOk) {
        *info = ZORMSG_INFO{};
        info->MsgLen = -1;
        return "";
    }
    // A copy carries the publication's topic information before its content.
    const std::string data = kerneltest::ReadAnswer(answer, info);
    ZORPS_INFO ps{};
    if (data.size() < sizeof ps) return "<no topic information>";
    std::memcpy(&ps, data.data(), sizeof ps);
    if (ps.TopicName[0] == '\0') return "<no topic>";
    return data.substr(sizeof ps);
}

int SubsInUse() {
    const TopicTree tree = SharedTree();
    // Counts by the length of the free list, while SubsWithId scans the records: with 20 records
    // and 19 on the free list, 1 is in use.
    return tree.subCount - LinkHeadGetNum(tree.freeSubs);
}

int SubsWithId(const ZORMSG_ID& id) {
    const TopicTree tree = SharedTree();
    int found = 0;
    // A negative TopicIdx marks a free record, so an id left in one is not counted.
    for (int i = 0; i < tree.subCount; ++i)
        found += tree.subs[i].TopicIdx >= 0 && SameMsgId(tree.subs[i].MsgId, id) ? 1 : 0;
    return found;
}

std::string TopicFilePath() { return Env().TopicFile; }
std::string SubFilePath() { return Env().SubFile; }

std::string FileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, not a failure.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BrokerTest::InBroker(const std::function<void()>& body) {
    InNode([&] {
        kerneltest::Register(0);
        // A failed load returns from this lambda, so the body does not run without topics.
        ASSERT_EQ(ReLoadTopicTbl(static_cast<std::int32_t>(std::time(nullptr))), 0);
        body();
    }, kPrgPsBroker);
}

}  // namespace brokertest
