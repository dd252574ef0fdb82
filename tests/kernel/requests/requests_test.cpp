// Application requests served by Handle_QOUT_msg: puts, gets, deletes, the
// publish/subscribe refusals, routes, and the requests it drops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/kernel_node_fixture.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/sndmsg_records.h"
#include "kernel/sndq/sndq.h"
#include "kernel/records/syspkt_records.h"
#include "node/bufchain.h"
#include "node/prgtbl.h"
#include "requests_test_util.h"

namespace kerneltest {
namespace {

namespace fs = std::filesystem;

// Each test gets a node of its own. The lambda given to Run plays client and kernel in a child
// process, so variables it changes do not change here; a result of 0 tells that its checks held,
// and the log is read afterwards.
class Requests : public ::testing::Test {
protected:
    KernelNode node_;
};

TEST_F(Requests, PutToALocalQueueAndGetItBack) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        // The free counts are taken before the first request, so a block that a put or get fails
        // to return shows as a difference at the end.
        const int sndBuf = FreeSndBuf();
        const int rcvBuf = FreeRcvBuf();
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "order-1");
        APP_QUE put = MakePut(info, "hello");
        // A value other than zero, so that an answer which was merely zeroed cannot pass for one
        // that carries the request's QueryTime back.
        put.QueryTime = 4242;
        Serve(put);
        // Reading an answer takes it off the queue, so it is kept in a local and its fields are
        // checked there.
        const APP_QUE stored = AuxAnswer();
        EXPECT_EQ(stored.Command, kAnsPutOk);
        EXPECT_EQ(stored.mtype, kRgsTypeBase);
        EXPECT_EQ(stored.QueryTime, 4242);
        EXPECT_EQ(FreeSndBuf(), sndBuf);

        // A zeroed information sets no criteria, so the get accepts whatever message stands first.
        APP_QUE get = MakeGet(kRcvBuff, ZORMSG_INFO{}, 0);
        get.QueryTime = 77;
        Serve(get);
        EXPECT_EQ(AuxAnswer().Command, -1);  // a get is answered on QIN
        const APP_QUE answer = InAnswer();
        ASSERT_EQ(answer.Command, kAnsGetOk);
        EXPECT_EQ(answer.QueryTime, 77);
        EXPECT_GT(answer.BegRcvTime, 0);
        ZORMSG_INFO got{};
        // ReadAnswer also releases the answer's chain, so the receive pool can be compared with
        // its starting count only after this call.
        EXPECT_EQ(ReadAnswer(answer, &got), "hello");
        EXPECT_STREQ(got.MsgName, "order-1");
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 0);
        EXPECT_EQ(FreeRcvBuf(), rcvBuf);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
}

TEST_F(Requests, PutWithTimeoutZeroIsNeverAnswered) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        const int sndBuf = FreeSndBuf();
        // The unknown queue shows that a refusal stays silent too, not just a success; only the
        // put to RQB leaves a message behind.
        for (const char* queue : {kRcvBuff, "NOSUCHQ"}) {
            ZORMSG_INFO info = MakeInfo(queue, "m");
            APP_QUE put = MakePut(info, "x");
            put.timeout = 0;
            Serve(put);
            EXPECT_EQ(AuxAnswer().Command, -1) << queue;
        }
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
}

TEST_F(Requests, PutRefusalsAnswerTheirCodeAndGiveTheChainBack) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        const int sndBuf = FreeSndBuf();
        const std::string big(10 * 1024, 'b');  // 11 units: more than a queue's 10
        EXPECT_EQ(PutMsg("NOSUCHQ", "m", "x"), kAnsQueUnknown);
        {
            // The queue exists and only the priority is wrong, so the answer must be about the
            // priority and not about the queue.
            ZORMSG_INFO info = MakeInfo(kSndDisk, "m");
            info.PriorNo = 9;
            Serve(MakePut(info, "x"));
            EXPECT_EQ(AuxAnswer().Command, kAnsPriorUnknown);
        }
        EXPECT_EQ(PutMsg(kRcvBuff, "m", big), kAnsRcvQNoUnits);
        EXPECT_EQ(PutMsg(kSndDisk, "m", big), kAnsSndQNoUnits);
        // Five puts fill the queue's five records. They succeed only if the refused puts above
        // used up no descriptor.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(PutMsg(kRcvBuff, "m", "x"), kAnsPutOk);
            ASSERT_EQ(PutMsg(kSndDisk, "m", "x"), kAnsPutOk);
        }
        // Five small messages leave units free in a queue of 10, so this refusal is about
        // descriptors, and its code differs from the one for units.
        EXPECT_EQ(PutMsg(kRcvBuff, "m", "x"), kAnsRcvQNoDes);
        EXPECT_EQ(PutMsg(kSndDisk, "m", "x"), kAnsSndQNoDes);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
    EXPECT_NE(node_.SysLog().find("que name[NOSUCHQ] is unknown"), std::string::npos);
}

TEST_F(Requests, PutToASendQueueWaitsForTheScheduler) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        EXPECT_EQ(PutMsg(kSndDisk, "m", "payload"), kAnsPutOk);
        // The put must link the message into the waiting list of its priority as well as count it
        // in MsgNum, since the two are kept separately.
        const SND_Q& q = View().Msg.SndQ[kSndDiskIdx];
        EXPECT_EQ(q.MsgNum, 1);
        // PriorNo 2 is the queue's first priority.
        EXPECT_EQ(View().Msg.PriorityDesTbl[q.PriorityPtr].WaitingMsgs.Num, 1);
    }), 0);
}

TEST_F(Requests, GetOnAnEmptyQueueAnswers28OrWaits) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        const int sndBuf = FreeSndBuf();
        // Both values mean that the get does not wait, and both must give the same answer at once.
        for (int timeout : {0, kGetNoWait}) {
            Serve(MakeGet(kRcvBuff, ZORMSG_INFO{}, timeout));
            EXPECT_EQ(InAnswer().Command, kAnsGetNoMsg) << timeout;
        }
        // The criteria travel in a send buffer chain. The pool is full again while the getter
        // still waits, so its entry does not hold on to that chain.
        Serve(MakeGet(kRcvBuff, ZORMSG_INFO{}, 5));
        EXPECT_EQ(InAnswer().Command, -1);
        EXPECT_EQ(RcvQRow(kRcvBuffIdx).ZorMsgGetorHandle.Num, 1);
        EXPECT_EQ(FreeSndBuf(), sndBuf);

        // The waiting getter takes the next message as it is put.
        EXPECT_EQ(PutMsg(kRcvBuff, "late", "data"), kAnsPutOk);
        // Put and get both use slot 0 and so the same answer type; they stay apart because the put
        // is answered on QAUX and the get on QIN.
        const APP_QUE served = InAnswer();
        ASSERT_EQ(served.Command, kAnsGetOk);
        EXPECT_EQ(ReadAnswer(served), "data");
        EXPECT_EQ(RcvQRow(kRcvBuffIdx).ZorMsgGetorHandle.Num, 0);

        APP_QUE unknown = MakeGet("NOSUCHQ", ZORMSG_INFO{}, 0);
        Serve(unknown);
        EXPECT_EQ(InAnswer().Command, kAnsQueUnknown);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
}

TEST_F(Requests, GetSelectsByNameAndTakesOnlyThatMessage) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        Register(0);
        // Each message carries its own name as data, so the data alone tells which one was taken.
        // The head, inv-1, does not match and has to be passed over.
        for (const char* name : {"inv-1", "ord-1", "ord-2"}) ASSERT_EQ(PutMsg(kRcvDisk, name, name), kAnsPutOk);
        std::string data;
        EXPECT_EQ(GetMsg(kRcvDisk, &data, 0, 0, "ord*"), kAnsGetOk);
        EXPECT_EQ(data, "ord-1");
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "inv-1,ord-2");
    }), 0);
}

TEST_F(Requests, DeleteRemovesWhatMatches) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        const int sndBuf = FreeSndBuf();
        const int freeDes = FreeRcvDes(kRcvDiskIdx);
        for (const char* name : {"a1", "b1", "a2"}) ASSERT_EQ(PutMsg(kRcvDisk, name, "x"), kAnsPutOk);
        Serve(MakeDel(kRcvDisk, "a*"));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelOk);
        EXPECT_EQ(ReadyNames(kRcvDiskIdx), "b1");
        // Three puts took three descriptors and the delete gave back two, which leaves one fewer
        // than at the start.
        EXPECT_EQ(FreeRcvDes(kRcvDiskIdx), freeDes - 1);
        // The same pattern again finds nothing, and that has an answer code of its own rather than
        // counting as a success.
        Serve(MakeDel(kRcvDisk, "a*"));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelNoMsg);

        // Matches side by side: each taken off the list as the walk passes.
        for (const char* name : {"s1", "s1", "s2", "s1"}) ASSERT_EQ(PutMsg(kSndDisk, name, "x"), kAnsPutOk);
        // A pattern without a star takes just that name: three of the four messages go and s2
        // stays.
        Serve(MakeDel(kSndDisk, "s1"));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelOk);
        EXPECT_EQ(View().Msg.SndQ[kSndDiskIdx].MsgNum, 1);

        Serve(MakeDel("NOSUCHQ"));
        EXPECT_EQ(AuxAnswer().Command, kAnsQueUnknown);
        // This request has no chain and therefore no criteria. It is answered as a delete that
        // matched nothing, not dropped.
        Serve(MakeBare(AQCMD_DEL, 0, 0));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelNoMsg);
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
    const std::string log = node_.SysLog();
    EXPECT_NE(log.find("There is no fit msg in [RQD] for delmsg"), std::string::npos);
    EXPECT_NE(log.find("Delmsg fail,invalid QueName[NOSUCHQ]"), std::string::npos);
}

TEST_F(Requests, DeleteTakesAMessageInFlightOutOfItsWindow) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        ASSERT_EQ(PutMsg(kSndDisk, "fly", "x"), kAnsPutOk);
        const MsgShmView& msg = View().Msg;
        const SND_Q& q = msg.SndQ[kSndDiskIdx];
        // Read while the message is still waiting: it is the only one in the queue, so the head of
        // the list is its descriptor.
        const int d = msg.PriorityDesTbl[q.PriorityPtr].WaitingMsgs.Head;
        ASSERT_EQ(BeginSending(kSndDiskIdx, 0, d), 0);
        // The scheduler's state of a message with three blocks sent and one
        // acknowledged on a routed line.
        SND_WIN& win = reinterpret_cast<SND_WIN*>(msg.SndWin)[kSndDiskIdx];
        // SndMsgPtr is where this window's slots begin in the shared array. The slot numbers in
        // its lists count from there, not from the start of the array.
        SndMsg* slots = reinterpret_cast<SndMsg*>(msg.SndMsg) + win.SndMsgPtr;
        PriorityCtl& ctl = reinterpret_cast<PriorityCtl*>(msg.PriorityCtl)[q.PriorityPtr];
        // Counted before a slot is taken, so the check after the delete shows that the slot came
        // back.
        const int freeSlots = win.FreeMsgsLinkHandle.Num;
        // The slot moves from the window's free list to the priority's list, so that the delete
        // finds the message linked as one being sent.
        const int slot = SingleLinkRemoveHead(slots, &win.FreeMsgsLinkHandle);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(DoubleLinkAddToTail(slots, &ctl.MsgsLinkHandle, slot), slot);
        slots[slot].MsgIndexInSndQ = d;
        // SndSeq 3 and AckSeq 1 leave two blocks of this message unacknowledged.
        slots[slot].SndSeq = 3;
        slots[slot].AckSeq = 1;
        slots[slot].CurStatus = kSndSending;
        win.DirectFlag = 0;
        // Five are outstanding in the window, two of them from this message. The delete must take
        // off 3 - 1 = 2 and leave 3, not clear the count.
        win.NumOfNotAck = 5;
        // The priority points at the slot as its current message; after the delete it must hold
        // kNoLink, or it would refer to a slot that is free again.
        ctl.CurSndMsgIndex = slot;

        Serve(MakeDel(kSndDisk, "fly"));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelOk);
        EXPECT_EQ(win.NumOfNotAck, 3);
        EXPECT_EQ(ctl.RstFlag, kRstWanted);
        EXPECT_EQ(ctl.SuspendFlag, 1);
        EXPECT_EQ(ctl.CurSndMsgIndex, kNoLink);
        EXPECT_EQ(ctl.MsgsLinkHandle.Num, 0);
        EXPECT_EQ(win.FreeMsgsLinkHandle.Num, freeSlots);
        EXPECT_EQ(slots[slot].CurStatus, 0);
        EXPECT_EQ(q.MsgNum, 0);
        EXPECT_EQ(q.FreeMsgLinkHead.Num, 5);
        // The reset is noted in the queue's SndPersist row as well as in the priority's control
        // record.
        EXPECT_EQ(reinterpret_cast<SndPersist*>(msg.SndPersist)[kSndDiskIdx].ResetRcvStatusFlag[0], 1);
    }), 0);
}

// A publish/subscribe request: its information and ZORPS_INFO in a chain.
APP_QUE MakePubSub(std::int32_t command, const char* queue, const char* topic, int txFlag = 0) {
    ZORMSG_INFO info = MakeInfo(queue, "ps");
    ZORPS_INFO ps{};
    std::strncpy(ps.TopicName, topic, sizeof ps.TopicName - 1);
    APP_QUE request = MakeBare(command, 0, txFlag);
    // MakeBare leaves QueName empty, so the queue is named in the request itself as well as in the
    // information inside the chain.
    std::strncpy(request.QueName, queue, sizeof request.QueName - 1);
    // EXPECT is used because the function returns a value, and a failing ASSERT can only return
    // from a void function.
    EXPECT_EQ(WriteBuffer(kSndBufPool, &info, &ps, "body", 4, &request), 0);
    return request;
}

TEST_F(Requests, PublishSubscribeIsRefusedWithoutPubSub) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        const int sndBuf = FreeSndBuf();
        // Each command has its own refusal code, so a client can tell which kind of request was
        // turned down.
        const std::pair<std::int32_t, std::int32_t> cases[] = {
            {AQCMD_PUB, kAnsPubFail}, {AQCMD_DELPUB, kAnsDelPubFail},
            {AQCMD_SUB, kAnsSubFail}, {AQCMD_DELSUB, kAnsDelSubFail}};
        for (const auto& [command, refusal] : cases) {
            Serve(MakePubSub(command, "PQ", "a/b"));
            EXPECT_EQ(AuxAnswer().Command, refusal) << command;
        }
        // Four chains were written and refused, and every block of them must be back in the pool.
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
    EXPECT_NE(node_.SysLog().find("Handle_QOUT_msg: sys not support Pub/Sub."), std::string::npos);
}

TEST_F(Requests, APassServesWaitingRequestsInOrderAcrossTakesAndPastAnOddRecord) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        // More than one take's worth, with a record that is no request among
        // them; commits outside a transaction take nothing from the pools.
        constexpr int kRequests = 20;
        constexpr int kOddAfter = 4;
        for (int k = 1; k <= kRequests; ++k) {
            APP_QUE commit = MakeBare(AQCMD_COMMIT);
            // QueryTime numbers the requests, and since the answers carry it back it shows the
            // order in which they were served.
            commit.QueryTime = k;
            Send(commit);
            if (k == kOddAfter) {
                const char oddRecord[40] = {1};  // mtype 1, but not an APP_QUE
                ASSERT_EQ(T_QueWrite(View().QOUT, oddRecord, sizeof oddRecord), 0);
            }
        }
        // One call has to answer all twenty, so the test relies on a QueSendNum that lets that
        // many through in a single pass.
        Handle_QOUT_msg();
        // Which code a commit outside a transaction gets does not matter here, only that there is
        // one and that the other nineteen are the same.
        const std::int32_t first = AuxAnswer().Command;
        EXPECT_NE(first, -1);
        for (int k = 2; k <= kRequests; ++k) {
            const APP_QUE answer = AuxAnswer();
            EXPECT_EQ(answer.Command, first) << k;
            EXPECT_EQ(answer.QueryTime, k);
        }
        // Twenty answers and no more: the odd record produced none of its own.
        EXPECT_EQ(AuxAnswer().Command, -1);
    }), 0);
    EXPECT_NE(node_.SysLog().find("request of 40 bytes is not an APP_QUE"), std::string::npos);
}

TEST_F(Requests, BadRequestsAreDroppedAndTheNextIsServed) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        const int sndBuf = FreeSndBuf();
        const char longRecord[100] = {1};  // mtype 1, but not an APP_QUE
        ASSERT_EQ(T_QueWrite(View().QOUT, longRecord, sizeof longRecord), 0);
        const char shortRecord[12] = {1};
        ASSERT_EQ(T_QueWrite(View().QOUT, shortRecord, sizeof shortRecord), 0);
        // An answer's mtype is the rtype of its request, so this one would ask for an answer that
        // looks like a request.
        APP_QUE selfAnswer = MakeBare(AQCMD_COMMIT);
        selfAnswer.rtype = kQueMtypeRequest;
        Send(selfAnswer);
        APP_QUE farType = MakeBare(AQCMD_ROLLBACK);
        farType.rtype = 100000;
        Send(farType);
        APP_QUE badSlot = MakeBare(AQCMD_COMMIT, 0);
        // Only RgsLoc is changed. The rtype still belongs to slot 0, so an answer sent by mistake
        // would turn up in the checks below.
        badSlot.RgsLoc = 99;
        Send(badSlot);
        ZORMSG_INFO info = MakeInfo(kRcvBuff, "m");
        APP_QUE badChain = MakePut(info, "x");
        // The copy keeps the real bufHead. The dropped request must leave the chain alone, because
        // this copy then has it stored and released.
        const APP_QUE goodChain = badChain;
        badChain.bufHead = 5000;
        Send(badChain);
        // An answer code in place of a command: the kernel must not take it for a request.
        APP_QUE answerCode = MakeBare(kAnsGetOk);
        Send(answerCode);
        Send(goodChain);
        // A single call goes through the whole list, so no bad record may end the pass before the
        // good put at its end is reached.
        Handle_QOUT_msg();
        // Only the last request was answered; the dropped chain is untouched.
        EXPECT_EQ(AuxAnswer().Command, kAnsPutOk);
        EXPECT_EQ(AuxAnswer().Command, -1);
        EXPECT_EQ(InAnswer().Command, -1);
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 1);
        // The one chain was named by two requests, and the pool count shows that it was given
        // back.
        EXPECT_EQ(FreeSndBuf(), sndBuf);
    }), 0);
    const std::string log = node_.SysLog();
    EXPECT_NE(log.find("request of 100 bytes is not an APP_QUE"), std::string::npos);
    EXPECT_NE(log.find("request of 12 bytes is not an APP_QUE"), std::string::npos);
    EXPECT_NE(log.find("bad rtype in request"), std::string::npos);
    EXPECT_NE(log.find("bad RgsLoc in request"), std::string::npos);
    EXPECT_NE(log.find("bad buffer chain in request"), std::string::npos);
}

TEST(RequestBatch, ServesAtMostQueSendNumPerPass) {
    KernelNode node(TestConfig("QueSendNum = 2\n"));
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([] {
        // Send only writes to QOUT, so the three puts pile up; Serve would run a pass after each
        // and leave no batch to limit.
        for (int i = 0; i < 3; ++i) {
            ZORMSG_INFO info = MakeInfo(kRcvBuff, "m");
            Send(MakePut(info, "x"));
        }
        EXPECT_EQ(Handle_QOUT_msg(), 0);  // a full batch
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 2);
        // The return value tells whether QOUT ran dry, not whether work was done: this pass serves
        // the third put and still gives -1.
        EXPECT_EQ(Handle_QOUT_msg(), -1);  // QOUT ran dry
        EXPECT_EQ(ReadyCount(kRcvBuffIdx), 3);
    }), 0);
}

// A route request: a zeroed information and the route record.
APP_QUE MakeRoute(const char* dest, const char* via) {
    ZORMSG_INFO info{};
    RouteRequest route{};
    std::strncpy(route.DestName, dest, sizeof route.DestName - 1);
    std::strncpy(route.RouteNodeName, via, sizeof route.RouteNodeName - 1);
    APP_QUE request = MakeBare(AQCMD_ROUTE, 0, 0);
    // Overrides the slot's answer type from MakeBare, so the test has to read the answer under
    // kPrgStatus.
    request.rtype = kPrgStatus;
    // The route record travels as the message data, byte for byte, behind the information.
    EXPECT_EQ(WriteBuffer(kSndBufPool, &info, nullptr, reinterpret_cast<const char*>(&route),
                          sizeof route, &request),
              0);
    return request;
}

TEST_F(Requests, RouteRepointsEveryQueueOfTheDestination) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        auto answer = [] { return TakeAnswer(View().QAUX, kPrgStatus).Command; };
        Serve(MakeRoute("UP", "UP"));  // adjacent, but its line is down
        EXPECT_EQ(answer(), kAnsRouteFail);
        Serve(MakeRoute("UP", "XX"));
        EXPECT_EQ(answer(), kAnsRouteFail);
        Serve(MakeRoute("NOWHERE", "UP"));
        EXPECT_EQ(answer(), kAnsRouteFail);

        auto* anp = reinterpret_cast<ANP*>(View().Krnl.ANP);
        auto* sip = reinterpret_cast<SIP*>(View().Krnl.SIP);
        // Marks the line of UP as connected straight in shared memory. Nothing else changes, so
        // the request that failed above must now succeed.
        sip[anp[1].index].stats = SIP_CONNECTED;
        Serve(MakeRoute("UP", "UP"));
        EXPECT_EQ(answer(), kAnsRouteOk);
        auto* win = reinterpret_cast<SND_WIN*>(View().Msg.SndWin);
        // Both send queues lead to UP, and one request has to point both of their windows at its
        // line.
        EXPECT_EQ(win[kSndBuffIdx].SipIndex, anp[1].index);
        EXPECT_EQ(win[kSndDiskIdx].SipIndex, anp[1].index);
    }), 0);
    const std::string log = node_.SysLog();
    EXPECT_NE(log.find("but [UP] is not connect"), std::string::npos);
    EXPECT_NE(log.find("but [XX] is not adj node"), std::string::npos);
    EXPECT_NE(log.find("but dest: [NOWHERE] not exist"), std::string::npos);
}

TEST_F(Requests, ApplicationDeathIsRecordedWithoutAnswer) {
    ASSERT_TRUE(node_.ok());
    EXPECT_EQ(node_.Run([] {
        APP_QUE dead = MakeBare(AQCMD_APDEAD, 1, 0);
        // MakeBare had set the answer type of slot 1. Answers are looked for under both types, 0
        // and that of the slot.
        dead.rtype = 0;
        Serve(dead);
        EXPECT_EQ(TakeAnswer(View().QAUX, 0).Command, -1);
        EXPECT_EQ(AuxAnswer(1).Command, -1);
    }), 0);
}

// --- temporary files of failed puts ------------------------------------------------

void Touch(const std::string& path) { std::ofstream(path) << "content"; }

// The unknown queue makes each put fail, while the three flags tell which kinds of temporary file
// the client may have made for it.
ZORMSG_INFO FileInfo(char compress, char crypt, char bigPkt) {
    ZORMSG_INFO info = MakeInfo("NOSUCHQ", "f", FILE_MSG);
    info.CompressFlag = compress;
    info.CryptFlag = crypt;
    info.BigPktFlag = bigPkt;
    return info;
}

// A file put whose content names path (quoted, with a target) to a queue
// that does not exist.
void FailedFilePut(ZORMSG_INFO info, const std::string& path) {
    Serve(MakePut(info, "\"" + path + "\" \"target.txt\""));
    // The removal is part of serving the failed put, so the callers can look at the file system as
    // soon as this returns.
    EXPECT_EQ(AuxAnswer().Command, kAnsQueUnknown) << path;
}

TEST_F(Requests, FailedPutRemovesOnlyTheClientsTemporaryFile) {
    ASSERT_TRUE(node_.ok());
    const std::string elsewhere = node_.root() + "/elsewhere";
    fs::create_directory(elsewhere);
    EXPECT_EQ(node_.Run([&] {
        const std::string files = Env().SndFilesDir;
        Touch(files + "/a.txt.Z");
        // The file goes because three things agree: the compress flag, the .Z ending and its place
        // in SndFilesDir.
        FailedFilePut(FileInfo(1, 0, 0), files + "/a.txt.Z");
        EXPECT_FALSE(fs::exists(files + "/a.txt.Z"));

        Touch(files + "/b.txt.Z.crp");
        FailedFilePut(FileInfo(1, 1, 0), files + "/b.txt.Z.crp");
        EXPECT_FALSE(fs::exists(files + "/b.txt.Z.crp"));

        // The file name is built from the time, id and rgsLoc of this message, so the same
        // information must be used for the name and for the put.
        const ZORMSG_INFO bigInfo = FileInfo(0, 0, 1);
        const std::string big = "ZOR_N0_" + std::to_string(bigInfo.MsgId.time) + "_" +
                                std::to_string(bigInfo.MsgId.id) + "_" + std::to_string(bigInfo.MsgId.rgsLoc);
        Touch(files + "/" + big);
        FailedFilePut(bigInfo, files + "/" + big);
        EXPECT_FALSE(fs::exists(files + "/" + big));

        // Files a request merely names stay.
        for (const std::string& path : {files + "/user.txt", elsewhere + "/c.Z", files + "/ZOR_other"}) {
            Touch(path);
            // With both the compress and big packet flags set, each path fails on one point:
            // user.txt has no .Z ending, c.Z lies outside SndFilesDir, and ZOR_other is not named
            // after this message.
            FailedFilePut(FileInfo(1, 0, 1), path);
            EXPECT_TRUE(fs::exists(path)) << path;
        }
        Touch(files + "/plain.Z");
        // The place and the ending fit, but no flag says that the client compressed anything, so
        // the file counts as the user's own.
        FailedFilePut(FileInfo(0, 0, 0), files + "/plain.Z");
        EXPECT_TRUE(fs::exists(files + "/plain.Z"));
        // This path begins with SndFilesDir but climbs out of it, so comparing the start of the
        // text is not enough. It names the c.Z that the loop above left in place.
        FailedFilePut(FileInfo(1, 0, 0), files + "/../elsewhere/c.Z");
        EXPECT_TRUE(fs::exists(elsewhere + "/c.Z"));
    }), 0);
}

// --- topic strings ---------------------------------------------------------------------

TEST(GetNextSubTopic, SplitsAtSlashesAndFlagsWildcards) {
    struct Case {
        const char* text;
        const char* component;
        int wildcard;
        const char* rest;  // null: nothing follows
    };
    // A component is cut at 64 characters and the rest begins with the next character, not after
    // the next slash: 64 x and yz/w give the x part, then yz/w.
    const std::string sixtyFour(64, 'x');
    const std::string longer = sixtyFour + "yz/w";
    // A slash at the end gives a null rest rather than an empty one, while a slash at the start
    // gives an empty component. The string pointers stay valid because both strings outlive the
    // table.
    const Case cases[] = {
        {"a/b/c", "a", 0, "b/c"}, {"abc", "abc", 0, nullptr}, {"a*/b", "a*", 1, "b"},
        {"?", "?", 1, nullptr},   {"", "", 0, nullptr},        {"a/", "a", 0, nullptr},
        {"/b", "", 0, "b"},       {longer.c_str(), sixtyFour.c_str(), 0, "yz/w"},
    };
    for (const Case& c : cases) {
        char component[kTopicLevelSize];
        // Starts at a value the function does not give, so a plain component passes only if the
        // flag is really set to 0.
        int wildcard = -1;
        const char* rest = GetNextSubTopic(c.text, component, &wildcard);
        EXPECT_STREQ(component, c.component) << c.text;
        EXPECT_EQ(wildcard, c.wildcard) << c.text;
        if (c.rest == nullptr)
            EXPECT_EQ(rest, nullptr) << c.text;
        else
            EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

std::string PubSubConfig() {
    // The two topics make the levels abc, b and a, x, c. So a/x exists as an inner level without a
    // record of its own, and b stands only under abc.
    return TestConfig("PubSubFlag = 1\n") +
           "[Pub_Sub]\nMaxTopicNum = 20\nSubCtrlQRecordNum = 10\nMaxSubNum = 20\n"
           "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ\nQueRecordNum = 10\nQueSpaceSize = 20\n"
           "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQ\nQueRecordNum = 10\nQueSpaceSize = 20\n"
           "[Topic]\n[TopicRecord]\nTopicName = abc/b\n[TopicRecord]\nTopicName = a/x/c\n";
}

TEST(RequestPubSub, TransactionalPublishNeedsAnExistingTopic) {
    KernelNode node(PubSubConfig());
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([] {
        Register(0);
        // Publish queues have their rows in the receive queue table behind PubQueRowBefore others,
        // so the index among publish queues must be shifted before ReadyCount can use it.
        const int pubRow = View().PubQueRowBefore + GetPubQueIdx("PQ");
        ASSERT_GE(pubRow, 0);
        const struct {
            const char* topic;
            std::int32_t answer;
        } cases[] = {{"a/x/c", kAnsPubOk}, {"a/x", kAnsPubOk},      {"abc/b", kAnsPubOk},
                     {"a/*/c", kAnsPubFail}, {"a/x/d", kAnsPubFail}, {"ab/b", kAnsPubFail},
                     // b is a child of abc, not of a: a whole name must match
                     {"a/b", kAnsPubFail}};
        for (const auto& c : cases) {
            // With TxFlag 1 the topic is checked at once and the kernel answers before the commit.
            // A wildcard is refused, and so is ab/b, which shares only the beginning of abc.
            Serve(MakePubSub(AQCMD_PUB, "PQ", c.topic, 1));
            EXPECT_EQ(AuxAnswer().Command, c.answer) << c.topic;
        }
        // The accepted ones wait for the commit, out of the broker's sight.
        EXPECT_EQ(ReadyCount(pubRow), 0);
        // The four refused publishes leave the transaction open, and the commit then shows exactly
        // the three accepted ones.
        EXPECT_EQ(TransRecord(0).State, 1u);
        Serve(MakeBare(AQCMD_COMMIT));
        EXPECT_EQ(AuxAnswer().Command, kAnsCommitOk);
        EXPECT_EQ(ReadyCount(pubRow), 3);

        // Outside a transaction the broker gets it unchecked and answers.
        Serve(MakePubSub(AQCMD_PUB, "PQ", "no/such", 0));
        EXPECT_EQ(AuxAnswer().Command, -1);
        EXPECT_EQ(ReadyCount(pubRow), 4);
        // A subscription goes to the control queue and is ready there at once, even with TxFlag 1,
        // and the kernel writes no answer for it.
        Serve(MakePubSub(AQCMD_SUB, "PQ", "a/b", 1));
        EXPECT_EQ(AuxAnswer().Command, -1);
        EXPECT_EQ(ReadyCount(View().SubCtrlQueRow), 1);
        // An unknown publish queue leaves no place to pass the request on, so the kernel answers
        // this one itself even outside a transaction.
        Serve(MakePubSub(AQCMD_DELPUB, "NOPQ", "a/b", 0));
        EXPECT_EQ(AuxAnswer().Command, kAnsDelPubFail);
    }), 0);
    EXPECT_NE(node.SysLog().find("TopicString[a/*/c] is wrong"), std::string::npos);
    EXPECT_NE(node.SysLog().find("Pub Que[NOPQ] is unknown"), std::string::npos);
}

}  // namespace
}  // namespace kerneltest
