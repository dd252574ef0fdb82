// Gets by message id, correlation id or name find, through the queue's
// index, the very message a walk of the ready list finds, whatever moved
// the list: gets, deletes, rollbacks, commits, give-backs, expiry, another
// process, a reload at start. And a put wakes only the waiting getters it can
// serve, while a message made ready by a commit or a rollback wakes its
// getter as a put does.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/kernel_steps.h"
#include "kernel/rcvq/rcvq.h"
#include "kernel/rcvq/rcvq_files.h"
#include "kernel/rcvq/rcvq_index.h"
#include "kernel/rcvq/rcvq_lock.h"
#include "kernel/rcvq/rcvq_queue.h"
#include "node/queuefile.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

constexpr int kQ = kRcvDiskIdx;

// The Disk queue with room for the table's messages.
std::string RoomyConfig() {
    std::string config = TestConfig();
    const std::string small = "QueRcvName = RQD\nQueRecordNum = 5\nQueSpaceSize = 10\n";
    config.replace(config.find(small), small.size(), "QueRcvName = RQD\nQueRecordNum = 40\nQueSpaceSize = 60\n");
    return config;
}

ZORMSG_ID Corr(int n) { return n == 0 ? ZORMSG_ID{} : ZORMSG_ID{7000 + n, static_cast<uint16_t>(n), 3}; }

int Put(const char* name, int corr, int prior = 2, int slot = 0, int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(kRcvDisk, name);
    info.CorrMsgId = Corr(corr);
    info.PriorNo = static_cast<char>(prior);
    Serve(MakePut(info, std::string(name) + "/" + std::to_string(corr), slot, txFlag));
    return AuxAnswer(slot).Command;
}

// The id of the first ready message with this name and correlation; false
// when there is none.
bool IdOf(const char* name, int corr, ZORMSG_ID& id) {
    const ZORMSG_ID wanted = Corr(corr);
    for (int32_t d = RcvQRow(kQ).ReadyMsgsLinkHandle.Head; d >= 0; d = RcvDes(kQ, d).Next)
        if (std::strcmp(RcvDes(kQ, d).MsgName, name) == 0 &&
            std::memcmp(&RcvDes(kQ, d).CorrMsgId, &wanted, sizeof wanted) == 0) {
            id = RcvDes(kQ, d).MsgId;
            return true;
        }
    return false;
}

struct Query {
    const char* what;
    const char* name;
    int corr;
    const char* idOf;  // the id of the first ready message of this name and idCorr
    int idCorr;
    const char* srcNode;
};

const Query kQueries[] = {
    {"name", "A", 0, nullptr, 0, nullptr},
    {"another name", "B", 0, nullptr, 0, nullptr},
    {"a name no message has", "Z", 0, nullptr, 0, nullptr},
    {"a pattern", "ord*", 0, nullptr, 0, nullptr},
    {"a one-character pattern", "?", 0, nullptr, 0, nullptr},
    {"correlation", "", 1, nullptr, 0, nullptr},
    {"another correlation", "", 2, nullptr, 0, nullptr},
    {"a correlation no message has", "", 9, nullptr, 0, nullptr},
    {"name and correlation", "A", 2, nullptr, 0, nullptr},
    {"name and another correlation", "B", 1, nullptr, 0, nullptr},
    {"id", "", 0, "C", 2, nullptr},
    {"id and the wrong name", "A", 0, "C", 2, nullptr},
    {"id and correlation", "", 1, "B", 1, nullptr},
    {"name and this node", "A", 0, nullptr, 0, "N0"},
    {"name and another node", "A", 0, nullptr, 0, "UP"},
};

// Every query answers what the walk of the ready list answers: while the
// searches still walk, and once they have built an index in step with the
// list.
void ExpectSameAsWalk(const char* step) {
    SemHold lock(kSemRcvQue);
    RcvQueue q;
    ASSERT_TRUE(GetRcvQueue(kQ, q)) << step;
    const int dataFd = QueDataFd(QueSide::Rcv, kQ);
    const auto ask = [&] {
        for (const Query& query : kQueries) {
            ZORMSG_INFO c{};
            std::strncpy(c.MsgName, query.name, sizeof c.MsgName - 1);
            c.CorrMsgId = Corr(query.corr);
            if (query.idOf != nullptr && !IdOf(query.idOf, query.idCorr, c.MsgId)) continue;  // taken earlier
            if (query.srcNode != nullptr) std::strncpy(c.SrcNode, query.srcNode, sizeof c.SrcNode - 1);
            const int walked = MatchMsgInRcvQ(kQ, q.q->ReadyMsgsLinkHandle, &c, nullptr);
            EXPECT_EQ(FindFirstReady(q, &c, nullptr, dataFd), walked) << step << ": " << query.what;
        }
    };
    for (int round = 0; round < 100 && !ReadyIndexInStep(q); ++round) ask();
    ASSERT_TRUE(ReadyIndexInStep(q)) << step;
    ask();
}

std::string GetByName(const char* name, int txFlag = 0) {
    std::string data;
    EXPECT_EQ(GetMsg(kRcvDisk, &data, 0, txFlag, name), kAnsGetOk) << name;
    return data;
}

// A second process takes the first message of this name and stores one
// named Z, correlated 9, in the descriptor it freed: the list keeps its
// length and its ends, and changes behind this process's index.
void ChangeInAnotherProcess(const char* name) {
    const pid_t child = fork();
    if (child == 0) {
        ZORMSG_INFO c{};
        std::strncpy(c.MsgName, name, sizeof c.MsgName - 1);
        APP_QUE get = MakeGet(kRcvDisk, c, 0);
        const int d = RcvMsgFromRcvQue(kQ, &get, nullptr, nullptr, nullptr, 0);
        const bool got = d >= 0 && EndGetMsg(kQ, d, 0, &get, 0) == 0 && ReleaseRcvBufChain(get) == 0 &&
                         TakeHandedOut(kQ, d, get.RgsLoc, get.BegRcvTime) == 0;
        ZORMSG_INFO info = MakeInfo(kRcvDisk, "Z");
        info.CorrMsgId = Corr(9);
        APP_QUE put = MakePut(info, "Z/9");
        _exit(got && SndMsgToRcvQue(kQ, &put, &info, nullptr, 0, 0) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class SelectIndex : public NodeTest {
protected:
    SelectIndex() : NodeTest(RoomyConfig()) {}
};

TEST_F(SelectIndex, SelectiveGetsFindWhatTheWalkFinds) {
    InNode([] {
        Register(0);
        struct Msg {
            const char* name;
            int corr, prior;
        };
        for (const Msg& m : {Msg{"A", 1, 2}, Msg{"B", 0, 9}, Msg{"A", 0, 1}, Msg{"C", 2, 10}, Msg{"B", 1, 2},
                             Msg{"ord-1", 0, 5}, Msg{"A", 2, 2}, Msg{"C", 0, 3}, Msg{"ord-2", 1, 2}, Msg{"B", 2, 7}})
            ASSERT_EQ(Put(m.name, m.corr, m.prior), kAnsPutOk);
        ExpectSameAsWalk("stored");

        EXPECT_EQ(GetByName("B"), "B/0");  // the first B, whatever the priorities
        ExpectSameAsWalk("a get by name");
        EXPECT_EQ(GetByName(nullptr), "A/1");
        ExpectSameAsWalk("a plain get");

        ASSERT_EQ(Del(kRcvDisk, "ord-1"), kAnsDelOk);
        ExpectSameAsWalk("a delete");

        // Got in a transaction, rolled back to the front.
        EXPECT_EQ(GetByName("C", 1), "C/2");
        EXPECT_EQ(GetByName("A", 1), "A/0");
        ExpectSameAsWalk("gets in a transaction");
        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        ExpectSameAsWalk("a rollback of gets");

        // Deleted in a transaction, rolled back to its old place.
        ASSERT_EQ(Del(kRcvDisk, "B", kTxFlagInTx), kAnsDelOk);
        ExpectSameAsWalk("deletes in a transaction");
        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        ExpectSameAsWalk("a rollback of deletes");

        ASSERT_EQ(Put("A", 1, 2, 0, 1), kAnsPutOk);
        ASSERT_EQ(Put("D", 2, 2, 0, 1), kAnsPutOk);
        ExpectSameAsWalk("puts in a transaction");
        Serve(MakeBare(AQCMD_COMMIT));
        ASSERT_EQ(AuxAnswer().Command, kAnsCommitOk);
        ExpectSameAsWalk("a commit of puts");

        // Handed out, then given back to the front.
        Serve(MakeGet(kRcvDisk, ZORMSG_INFO{}, 0));
        const APP_QUE answer = InAnswer();
        ZORMSG_INFO info{};
        ReadAnswer(answer, &info);
        ExpectSameAsWalk("handed out");
        Serve(NameHandedOut(AQCMD_GIVEBACK, answer));
        ExpectSameAsWalk("given back");

        // Expired in the middle of the list.
        const int middle = RcvDes(kQ, RcvQRow(kQ).ReadyMsgsLinkHandle.Head).Next;
        ASSERT_EQ(EndRcving(kQ, middle, -1, kEndDrop, 0), 0);
        ExpectSameAsWalk("an expiry");

        // Another process changes the list: this one's index missed it.
        const int last = RcvQRow(kQ).ReadyMsgsLinkHandle.Tail;
        ChangeInAnotherProcess(RcvDes(kQ, last).MsgName);
        ASSERT_EQ(RcvQRow(kQ).ReadyMsgsLinkHandle.Tail, last);
        ASSERT_STREQ(RcvDes(kQ, last).MsgName, "Z");
        {
            SemHold lock(kSemRcvQue);
            RcvQueue q;
            ASSERT_TRUE(GetRcvQueue(kQ, q));
            EXPECT_FALSE(ReadyIndexInStep(q));
        }
        ExpectSameAsWalk("a get by another process");
        EXPECT_EQ(GetByName("Z"), "Z/9");

        // A restart: the queue rebuilt from its files, every index of it
        // dropped with the lists it described.
        const std::string before = ReadyNames(kQ);
        ForgetRcvQueue(kQ);
        ASSERT_EQ(ReLoadRcvQue(kQ), 0);
        ASSERT_EQ(ReadyNames(kQ), before);
        ExpectSameAsWalk("a reload");
    });
}

bool Answered(int slot, APP_QUE& answer) {
    answer = InAnswer(slot);
    return answer.Command != -1;
}

// Queues a getter waiting for a name on the Disk queue.
void Wait(const char* name, int slot) {
    ZORMSG_INFO c{};
    std::strncpy(c.MsgName, name, sizeof c.MsgName - 1);
    Serve(MakeGet(kRcvDisk, c, 30, slot));
    APP_QUE none{};
    ASSERT_FALSE(Answered(slot, none)) << name;
}

TEST_F(SelectIndex, APutWakesOnlyTheGettersItCanServe) {
    InNode([] {
        for (int slot : {1, 2}) Register(slot);
        Wait("never", 1);
        Wait("B", 2);
        ASSERT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 2);

        APP_QUE answer{};
        ASSERT_EQ(Put("A", 0), kAnsPutOk);
        EXPECT_FALSE(Answered(1, answer));
        EXPECT_FALSE(Answered(2, answer));
        ASSERT_EQ(Put("B", 0), kAnsPutOk);
        ASSERT_TRUE(Answered(2, answer));
        EXPECT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(ReadAnswer(answer), "B/0");
        EXPECT_FALSE(Answered(1, answer));
        EXPECT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 1);
        EXPECT_EQ(ReadyNames(kQ), "A");

        // A put does not even look at a getter it cannot serve: one whose
        // process ended stays until the tick drops it.
        const pid_t child = fork();
        if (child == 0) {
            Register(3);
            Wait("D", 3);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 2);
        ASSERT_EQ(Put("C", 0), kAnsPutOk);
        EXPECT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 2);
        EXPECT_EQ(MoniMsgGetor(kQ, 1), 1);
        EXPECT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 1);
        EXPECT_FALSE(Answered(1, answer));
    });
}

TEST_F(SelectIndex, AMessageMadeReadyByACommitOrARollbackWakesItsGetter) {
    InNode([] {
        for (int slot : {0, 1, 2}) Register(slot);
        APP_QUE answer{};

        // A put in a transaction is out of sight until the commit.
        Wait("P", 1);
        ASSERT_EQ(Put("P", 0, 2, 0, 1), kAnsPutOk);
        EXPECT_FALSE(Answered(1, answer));
        Serve(MakeBare(AQCMD_COMMIT));
        ASSERT_EQ(AuxAnswer().Command, kAnsCommitOk);
        ASSERT_TRUE(Answered(1, answer));
        EXPECT_EQ(ReadAnswer(answer), "P/0");

        // A message got in a transaction comes back with its rollback.
        ASSERT_EQ(Put("G", 0), kAnsPutOk);
        EXPECT_EQ(GetByName("G", 1), "G/0");
        Wait("G", 2);
        Serve(MakeBare(AQCMD_ROLLBACK));
        ASSERT_EQ(AuxAnswer().Command, kAnsRollbackOk);
        ASSERT_TRUE(Answered(2, answer));
        EXPECT_EQ(ReadAnswer(answer), "G/0");
        EXPECT_EQ(ReadyNames(kQ), "");
        EXPECT_EQ(RcvQRow(kQ).ZorMsgGetorHandle.Num, 0);
    });
}

}  // namespace
}  // namespace kerneltest
