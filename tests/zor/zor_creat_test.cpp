// Creating a node from its configuration: header words, table offsets and
// initial tables as every attacher expects them, failures that leave nothing
// behind, and a node that is already alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "kernel/records/getter_records.h"
#include "kernel/records/lines_records.h"
#include "kernel/records/sched_records.h"
#include "kernel/records/syspkt_records.h"
#include "kernel/records/topic_records.h"
#include "kernel/records/trans_records.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "public/ipc.h"
#include "support/node_fixture.h"
#include "zor/zor_creat.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

std::string MsgDir() { return Env().MsgDir; }

// Distance in bytes from the segment's head to one of its tables. Segments may be mapped at a
// different address in each process, so the tests compare offsets, which stay the same, and not
// pointers. The table must lie at or after the base in the same segment, or the unsigned result
// wraps.
std::uint32_t Off(const void* base, const void* table) {
    return static_cast<std::uint32_t>(static_cast<const std::byte*>(table) - static_cast<const std::byte*>(base));
}

// The creations run in child processes because the view, the log id and the environment are
// process-wide; a child starts without the leftovers of an earlier case, and the test process
// itself stays unattached. The parent then judges from outside, by the child's exit code, the live
// objects and the system log in the node's directory.
class Creation : public testing::Test {
protected:
    // Creates the node in a child, runs check there with the creator's view,
    // and removes it; the child's exit code (0 when every check passed).
    int CreateAndCheck(const std::string& config, const ZorOptions& options, const std::function<void()>& check) {
        WriteFile(node_.root() + "/conf/KeshUser.Conf", config);
        return nodefix::RunChild([&] {
            SetLogPrgId(kPrgStart);
            ASSERT_EQ(CheckEnv(), 0);
            ASSERT_EQ(zo_creat(options), 0) << node_.SysLogText();
            // An ASSERT that fails inside check leaves check alone, so the objects are still
            // deleted below. One that fails in the lines above leaves the whole lambda, and
            // neither check nor the deletion runs.
            check();
            DeleteNodeObjects();
        });
    }

    // Runs a creation that must fail, in a child; the child's exit code.
    static int CreateFails() {
        return nodefix::RunChild([] {
            SetLogPrgId(kPrgStart);
            ASSERT_EQ(CheckEnv(), 0);
            EXPECT_EQ(zo_creat(ZorOptions{}), -1);
        });
    }

    bool Logged(const std::string& text) const { return node_.SysLogText().find(text) != std::string::npos; }

    nodefix::NodeDir node_;
};

// The numbers pin the layout, so a changed record size or table order shows up here. Tables follow
// each other without gaps apart from rounding: the 10 send buffers of 1036 bytes start at 384 and
// end at 384 + 10360 = 10744, where the receive buffers begin. The last list head, at 24488, takes
// 32 bytes and ends at the total of 24520.
TEST_F(Creation, SmallNodeHasItsHeadersAndOffsets) {
    const int result = CreateAndCheck(SmallConfig(), ZorOptions{}, [] {
        const ProcessView& v = View();
        const KrnlShmHead& k = *v.Krnl.Head;
        EXPECT_EQ(k.TotalLen, 123064);
        EXPECT_EQ(k.DefaultQueNum, 2);
        // An empty table takes no room and shares its offset with the next one: there is no down
        // node, so DownNode and SIP both start at 976. The first table starts at 64 because the
        // 60-byte head is rounded up to a multiple of 8. The last one, 60000 bytes from 63064,
        // ends at the total length of 123064.
        const std::pair<const void*, std::uint32_t> krnl[] = {
            {v.Krnl.Ctrl, 64},          {v.Krnl.UpNode, 792},         {v.Krnl.DownNode, 976},
            {v.Krnl.SIP, 976},          {v.Krnl.ANP, 2584},           {v.Krnl.LineRcvState, 2848},
            {v.Krnl.LineRcvBuf, 2944},  {v.Krnl.LineSndState, 62944}, {v.Krnl.LineSndBuf, 63064}};
        for (const auto& [table, offset] : krnl) EXPECT_EQ(Off(v.Krnl.Head, table), offset);

        const ApiShmHead& a = *v.Api.Head;
        EXPECT_EQ(a.TotalLen, 24520);
        EXPECT_EQ(a.StopFlag, 0);
        const std::pair<const void*, std::uint32_t> api[] = {
            {v.Api.PrgRunTbl, 32},  {v.Api.AllPrgRgs, 32}, {v.Api.FreeSndBuf, 320},     {v.Api.FreeRcvBuf, 352},
            {v.Api.SndBuf, 384},    {v.Api.RcvBuf, 10744}, {v.Api.ZorMsgGetor, 21104}, {v.Api.FreeGetor, 24488}};
        for (const auto& [table, offset] : api) EXPECT_EQ(Off(v.Api.Head, table), offset);

        const MsgShmHead& m = *v.Msg.Head;
        EXPECT_EQ(m.TotalLen, 32784);
        EXPECT_EQ(m.RcvMsgNum, 15);
        // The 76-byte head is rounded up to 80. The send descriptors take 10 times 432 bytes, from
        // 1848 to 6168, and the receive descriptors as much again, up to 10488. DataUnitTbl and
        // TopicNode are empty here, so each has the offset of the table after it.
        const std::pair<const void*, std::uint32_t> msg[] = {
            {v.Msg.SndPersist, 80},       {v.Msg.SndQ, 168},           {v.Msg.RcvQTbl, 784},
            {v.Msg.DefaultQue, 1536},     {v.Msg.SndMsgDes, 1848},     {v.Msg.RcvMsgDes, 6168},
            {v.Msg.SndFileUnitHead, 10488}, {v.Msg.RcvFileUnitHead, 10728}, {v.Msg.TransInfo, 10968},
            {v.Msg.SndWin, 24672},        {v.Msg.RcvHistory, 24880},   {v.Msg.SndMsg, 26680},
            {v.Msg.SndSys, 26816},        {v.Msg.SndRouted, 27216},    {v.Msg.SendQueue, 30016},
            {v.Msg.RecvQueue, 30168},     {v.Msg.Prior, 30232},        {v.Msg.PriorityDesTbl, 30312},
            {v.Msg.PriorityCtl, 31632},   {v.Msg.DataUnitTbl, 32232},  {v.Msg.RcvMsg, 32232},
            {v.Msg.TopicNode, 32656},     {v.Msg.FreeTopicNode, 32656}, {v.Msg.FreeSubRecord, 32688},
            {v.Msg.TopicHead, 32720},     {v.Msg.ActiveSndWin, 32752}};
        for (const auto& [table, offset] : msg) EXPECT_EQ(Off(v.Msg.Head, table), offset);

        const KrnlCtrl& c = *v.Krnl.Ctrl;
        EXPECT_STREQ(c.Good, "Good!");
        EXPECT_STREQ(c.Sys.LocalNodeName, "N0");
        EXPECT_EQ(c.Sys.SelfPort, c.Sys.ListenPort);
        const std::int32_t flags[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < kKrnlPrgSlots; ++i) {
            EXPECT_EQ(c.KrnlPrgTbl[i].StartFlag, flags[i]) << "slot " << i;
            EXPECT_EQ(c.KrnlPrgTbl[i].Pid, 0);
        }
        EXPECT_GE(v.SemSet, 0);
        EXPECT_GE(v.QIN, 0);
        EXPECT_GE(v.QOUT, 0);
        EXPECT_GE(v.QAUX, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
    EXPECT_TRUE(Logged("zo_creat OK!"));
}

TEST_F(Creation, OptionsOverrideTheConfigurationForThisStart) {
    ZorOptions options;
    // Both pools are raised together, because a send pool above the receive pool is refused. The
    // checks read the header word and also the free list's count, which shows that the override
    // reached the pool itself and not just the recorded setting.
    options.SendBufferNum = 3000;
    options.RecvBufferNum = 3000;
    options.QINNum = 7;
    options.GateWay = 1;
    const int result = CreateAndCheck(SmallConfig(), options, [] {
        EXPECT_EQ(View().Api.Head->SendBufferNum, 3000);
        EXPECT_EQ(View().Api.FreeSndBuf->Num, 3000);
        EXPECT_EQ(View().Krnl.Ctrl->Sys.QINNum, 7);
        // No cluster queue: the gateway stays off.
        EXPECT_EQ(View().Krnl.Ctrl->Sys.GateWay, 0);
    });
    EXPECT_EQ(result, 0);
}

// The options pass the same check as the file: a send pool larger than the
// receive pool would let a put take a message that no get can take.
TEST_F(Creation, OptionsThatMakeTheNodeUnusableAreRefused) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", SmallConfig());
    EXPECT_EQ(nodefix::RunChild([] {
                  SetLogPrgId(kPrgStart);
                  ASSERT_EQ(CheckEnv(), 0);
                  ZorOptions options;
                  // Only the send side is raised. The receive pool keeps the 10 of the file, so
                  // the pair breaks the rule although neither source does so alone.
                  options.SendBufferNum = 3000;
                  EXPECT_EQ(zo_creat(options), -1);
              }),
              0);
    EXPECT_TRUE(Logged("zo_creat: System: RecvBufferNum 10 is below SendBufferNum 3000"));
    EXPECT_TRUE(Logged("zo_creat failed!"));
}

// Two up nodes (one dial-on-demand), a down node, a route, two programs,
// three send queues (one with its own priorities), a Disk and a Buff
// receive queue, events and publish/subscribe with three topics.
std::string RichConfig(const std::string& topics) {
    // Several entries are there to force a distinction. Program 101 is declared before 100, so
    // sorted tables cannot come from file order. Queue SC goes to FAR, which is neither an up nor
    // a down node and is reached through the F* route. The topics come last, so a caller can
    // append a further section to the result.
    return SmallSystem("PubSubFlag = 1\nSuperviseFlag = 1\nSystemEvent = SndOver\n") +
           "[SelfNode]\nLocalNodeName = N0\nLocalAliasName = AL\n[UpNode]\n" + UpNode("UA") +
           UpNode("UB", "LineType = DYCON\nSysBuffNum = 3\nRouteBuffNum = 4\nRoutePrior = 5\n") + "[DownNode]\n" +
           DownNode("DA") + "[Route]\n[RouteRecord]\nDestName = F*\nRouteNodeName = UA\n" +
           "[Program]\n[ProgramRecord]\nProgramNo = 101\nProgramFlag = Client\nProgramMaxNum = 3\n"
           "[ProgramRecord]\nProgramNo = 100\nProgramFlag = Period\nProgramMaxNum = 2\nProgramPara = 30\n"
           "[SendQueue]\n" +
           SendQueue("SA", "UA") + "[PriorRecord]\nPriorNo = 1\nPriorSndBlkNum = 2\n[PriorRecord]\nPriorNo = 5\n"
           "PriorSndBlkNum = 3\n" +
           SendQueue("SB", "DA", "QueSysQNum = 4\nQueSndMsgNum = 2\nQueSaveMode = Buff\n") + SendQueue("SC", "FAR") + "[RecvQueue]\n" +
           RecvQueue("RA") + RecvQueue("RB", "QueSaveMode = Buff\nQueSpaceSize = 7\n") + "[Topic]\n" + topics;
}

std::string Topic(const std::string& name) { return "[TopicRecord]\nTopicName = " + name + "\n"; }

// Row of a send queue by name, or -1 when there is none. The tests look rows up this way so that
// they do not depend on the order in which creation lays the queues out.
int FindSendQueue(const char* name) {
    const MsgShmView& m = View().Msg;
    for (int s = 0; s < m.Head->SndQueNum; ++s)
        if (std::strcmp(m.SendQueue[s].QueSndName, name) == 0) return s;
    return -1;
}

TEST_F(Creation, KernelTablesDescribeNodesAndLines) {
    const int result = CreateAndCheck(RichConfig(Topic("news")), ZorOptions{}, [] {
        const KrnlShmView& k = View().Krnl;
        EXPECT_EQ(k.Head->UpNodeNum, 2);
        EXPECT_EQ(k.Head->DownNodeNum, 1);
        EXPECT_EQ(k.Head->LineNum, 8);
        EXPECT_EQ(k.Head->PrgTypeNum, 2);
        EXPECT_EQ(k.Head->RouteNum, 1);
        EXPECT_STREQ(k.UpNode[1].UpName, "UB");
        EXPECT_STREQ(k.DownNode[0].DownName, "DA");

        const auto* anp = reinterpret_cast<const ANP*>(k.ANP);
        const char* names[] = {"N0", "UA", "UB", "DA", "", "", "", ""};
        const std::int32_t index[] = {0, 1, 2, -1, -1, -1, -1, -1};
        for (int i = 0; i < 8; ++i) {
            EXPECT_STREQ(anp[i].name, names[i]) << i;
            EXPECT_EQ(anp[i].index, index[i]) << i;
            EXPECT_EQ(anp[i].stats, SIP_INITIAL) << i;
        }
        EXPECT_STREQ(anp[0].Alias, "AL");
        EXPECT_EQ(anp[1].tag, kAnpTagKeep);
        EXPECT_EQ(anp[2].tag, kAnpTagIdle);

        const auto* sip = reinterpret_cast<const SIP*>(k.SIP);
        const char* peers[] = {"N0", "UA", "UB", "", "", "", "", ""};
        for (int i = 0; i < 8; ++i) {
            EXPECT_STREQ(sip[i].PeerName, peers[i]) << i;
            EXPECT_EQ(sip[i].AnpIdx, index[i]) << i;
            EXPECT_EQ(sip[i].stats, SIP_INITIAL);
            EXPECT_EQ(sip[i].FailFlag, 0);
            EXPECT_EQ(sip[i].CurSndWinIdx, -2);
            EXPECT_EQ(sip[i].RemTimeToSnd, 0);
            EXPECT_EQ(sip[i].RemTimeToFail, -1);
            EXPECT_EQ(sip[i].RoutedOccupyingSndWinIdx, -2);
            // The acknowledgement list of a line may grow to the number of receive descriptors in
            // the whole segment, whose records are 432 bytes long. The window list is bounded by
            // 3, the number of send queues configured.
            EXPECT_EQ(sip[i].SndAcksLinkHandle.Limit, View().Msg.Head->RcvMsgDesNum);
            EXPECT_EQ(sip[i].SndAcksLinkHandle.Size, 432);
            EXPECT_EQ(sip[i].SndAcksLinkHandle.Ptr, 8);
            EXPECT_EQ(sip[i].SndWinLinkHandle.Limit, 3);
        }
        // A permanent line is beaten and timed out; a dial-on-demand one is not.
        EXPECT_EQ(sip[1].LineType, '1');
        EXPECT_EQ(sip[1].Deadtimev, 50);
        EXPECT_EQ(sip[1].Beattimev, 30);
        EXPECT_EQ(sip[1].ConnTime, 30);
        EXPECT_EQ(sip[1].MaxSndBlockNum, 8);
        EXPECT_EQ(sip[1].MaxRcvBlockNum, 4);
        EXPECT_EQ(sip[1].SystemSndBufSize, 32768);
        EXPECT_EQ(sip[2].LineType, '2');
        EXPECT_EQ(sip[2].Deadtimev, 3600);
        EXPECT_EQ(sip[2].Beattimev, -1);

        // Compared with the small node, which starts slots 0 and 1 alone, this configuration also
        // turns on slots 2 and 4 and leaves 3 off.
        const std::int32_t flags[] = {1, 1, 1, 0, 1};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(k.Ctrl->KrnlPrgTbl[i].StartFlag, flags[i]) << "slot " << i;

        EXPECT_STREQ(k.ROUTETBL[0].DestName, "F*");
        std::int16_t words[2];
        // The two 16-bit words are copied out of the reserved field, as reading it through a cast
        // pointer could break alignment or aliasing rules.
        std::memcpy(words, k.ROUTETBL[0].Reserved42, sizeof words);
        EXPECT_EQ(words[0], 0);
        EXPECT_EQ(words[1], -1);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(Creation, ApiTablesAreFreeAndProgramsReady) {
    const int result = CreateAndCheck(RichConfig(Topic("news")), ZorOptions{}, [] {
        const ApiShmView& a = View().Api;
        for (int i = 0; i < 6; ++i) {
            // A free row is mostly -1 and not 0, so memory that was merely zeroed would fail here.
            // MsgIdTime is the exception and starts at 0.
            const PrgRgsRow& r = a.AllPrgRgs[i];
            EXPECT_EQ(r.PID, -1);
            EXPECT_EQ(r.ThreadId, -1);
            EXPECT_EQ(r.RPtr, -1);
            EXPECT_EQ(r.MsgIdTime, 0);
            EXPECT_EQ(r.MsgIdCount, -1);
            EXPECT_EQ(r.MsgIdMilli, -1);
            EXPECT_EQ(r.HeldChain, -1);
        }
        // Programs in number order.
        EXPECT_EQ(a.PrgRunTbl[0].Id, 100);
        // Program 100 is the second one in the file. Its flag is the P of Period, its maximum of 2
        // fills both FNum and FMin, and ProgramPara gives the time of 30. Program 101 has no
        // ProgramPara and gets -1.
        EXPECT_EQ(a.PrgRunTbl[0].Flag, 'P');
        EXPECT_EQ(a.PrgRunTbl[0].FNum, 2);
        EXPECT_EQ(a.PrgRunTbl[0].FMin, 2);
        EXPECT_EQ(a.PrgRunTbl[0].Time, 30);
        EXPECT_EQ(a.PrgRunTbl[1].Id, 101);
        EXPECT_EQ(a.PrgRunTbl[1].FNum, 3);
        EXPECT_EQ(a.PrgRunTbl[1].Time, -1);
        EXPECT_EQ(View().Krnl.PrgMstTbl[1].ProgramNo, 101);

        EXPECT_EQ(a.FreeSndBuf->Num, 10);
        EXPECT_EQ(a.FreeSndBuf->Ptr, 1024);
        EXPECT_EQ(a.FreeRcvBuf->Num, 10);
        EXPECT_EQ(a.FreeGetor->Num, 6);
        // The getter table is a pool of the same size as the registration table, six entries.
        // Queue index 0 is a real queue, so an unused getter must hold -1.
        const auto* getters = reinterpret_cast<const ZorMsgGetor*>(a.ZorMsgGetor);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(getters[i].RcvQIdx, -1);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(Creation, QueuesGetTheirSlicesFilesAndPriorities) {
    const int result = CreateAndCheck(RichConfig(Topic("news")), ZorOptions{}, [] {
        const MsgShmView& m = View().Msg;
        // The two configured queues come first. The rows after them are added by creation itself:
        // one for events and three for publish/subscribe. Their attributes are therefore defaults
        // of the program and appear nowhere in the configuration text.
        const char* rows[] = {"RA", "RB", "EVENT", "ZOR_DefaultPubQ", "ZOR_DefaultSubQ", "ZOR_SubCtrlQ"};
        ASSERT_EQ(m.Head->RcvQueNum, 6);
        for (int r = 0; r < 6; ++r) EXPECT_STREQ(m.RecvQueue[r].QueRcvName, rows[r]);
        EXPECT_EQ(m.RecvQueue[2].QueRecordNum, 100);
        EXPECT_EQ(m.RecvQueue[2].QueSpaceSize, 1000);
        EXPECT_EQ(m.RecvQueue[2].QueSaveMode, 1);
        EXPECT_EQ(m.RecvQueue[2].QuePrgNo, -1);

        const RcvQ& ra = m.RcvQTbl[0];
        const RcvQ& rb = m.RcvQTbl[1];
        const RcvQ& ev = m.RcvQTbl[2];
        // Each queue's descriptors start where those of the queue before it end: RA and RB have 10
        // each, which gives 0, 10 and 20.
        EXPECT_EQ(ra.MsgDesPtr, 0);
        EXPECT_EQ(rb.MsgDesPtr, 10);
        EXPECT_EQ(ev.MsgDesPtr, 20);
        EXPECT_EQ(ra.FreeMsgsLinkHandle.Num, 10);
        EXPECT_EQ(ra.RcvMsgsLinkHandle.Limit, 10);
        EXPECT_EQ(ra.ZorMsgGetorHandle.Limit, 6);
        EXPECT_EQ(ra.ZorMsgGetorHandle.Size, 564);
        // Disk queues count receive unit heads, Buff queues the segment's units.
        EXPECT_EQ(ra.DataUnitPtr, 0);
        EXPECT_EQ(ra.FreeDataUnitsLinkHandle.Size, 12);
        EXPECT_EQ(ra.FreeDataUnitsLinkHandle.Num, 20);
        EXPECT_EQ(rb.DataUnitPtr, 0);
        EXPECT_EQ(rb.FreeDataUnitsLinkHandle.Size, 1036);
        EXPECT_EQ(rb.FreeDataUnitsLinkHandle.Ptr, 1024);
        EXPECT_EQ(rb.FreeDataUnitsLinkHandle.Num, 7);
        // RA and EVENT draw from the same table of unit heads, so EVENT starts after RA's 20. RB's
        // 7 units lie in the other table and do not move it; with one shared counter this would be
        // 27.
        EXPECT_EQ(ev.DataUnitPtr, 20);
        EXPECT_EQ(std::string(ra.MsgDesFile), MsgDir() + "/zor_rcvmsg_RA");
        EXPECT_EQ(std::string(ra.DataFile), MsgDir() + "/zor_rcvdata_RA");

        const int sa = FindSendQueue("SA"), sb = FindSendQueue("SB"), sc = FindSendQueue("SC");
        ASSERT_TRUE(sa >= 0 && sb >= 0 && sc >= 0);
        const SendQueueRecord& qa = m.SendQueue[sa];
        EXPECT_EQ(qa.PriorNum, 2);
        // Ten priority rows are set aside for each send queue, however many it uses. Priority p of
        // queue s is therefore at s * 10 + p, and the same index is valid in Prior and in
        // PriorityDesTbl.
        EXPECT_EQ(qa.PriorIndex, sa * 10);
        EXPECT_EQ(m.Prior[sa * 10].PriorNo, 1);
        EXPECT_EQ(m.Prior[sa * 10 + 1].PriorNo, 5);
        EXPECT_EQ(m.Prior[sa * 10 + 1].PriorSndBlkNum, 3);
        // A send queue keeps its messages in its files whatever its configured mode.
        for (int s : {sa, sb, sc}) EXPECT_EQ(m.SendQueue[s].QueSaveMode, 1) << s;
        // Without priorities of its own a queue gets 2, 4 and 6.
        const SendQueueRecord& qc = m.SendQueue[sc];
        EXPECT_EQ(qc.PriorNum, 3);
        // Pairs of priority number and block count: priority 2 sends 1 block, 4 sends 2 and 6
        // sends 4.
        const std::pair<int, int> defaults[] = {{2, 1}, {4, 2}, {6, 4}};
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(m.Prior[sc * 10 + p].PriorNo, defaults[p].first);
            EXPECT_EQ(m.Prior[sc * 10 + p].PriorSndBlkNum, defaults[p].second);
        }
        EXPECT_EQ(qa.Reserved140, kSysPktBudget);

        const SND_Q& q = m.SndQ[sa];
        EXPECT_EQ(q.InUse, 1);
        EXPECT_EQ(q.PriorityPtr, sa * 10);
        EXPECT_EQ(q.MsgDesPtr, sa * 10);
        EXPECT_EQ(q.FreeMsgLinkHead.Num, 10);
        EXPECT_EQ(q.FreeFileIdxLinkHead.Num, 20);
        EXPECT_EQ(std::string(q.MsgDesFile), MsgDir() + "/zor_sndmsg_SA");
        EXPECT_EQ(std::string(q.DataFile), MsgDir() + "/zor_snddata_SA");
        // SA's second priority is checked because its row is reached only with the right stride.
        // Its list may hold as many messages as the queue has descriptors, 10.
        EXPECT_EQ(m.PriorityDesTbl[sa * 10 + 1].WaitingMsgs.Limit, 10);
        EXPECT_EQ(m.PriorityDesTbl[sa * 10 + 1].SuspendMsgs.Size, 432);

        const auto* trans = reinterpret_cast<const Trans_Info_Tbl*>(m.TransInfo);
        for (int t = 0; t < m.Head->TransNum; ++t) {
            EXPECT_EQ(trans[t].flag, 0);
            // The entry at index 29 is checked to show that the filling goes far into the array
            // and does not stop at the first entry. As 0 is a valid queue index, an unused entry
            // has to hold -1.
            EXPECT_EQ(trans[t].Put[29].QueIndex, -1);
            EXPECT_EQ(trans[t].Put[0].localflag, -1);
            EXPECT_EQ(trans[t].Get[29].RcvQIndex, -1);
        }
    });
    EXPECT_EQ(result, 0);
}

TEST_F(Creation, SendWindowsAndDefaultQueues) {
    const int result = CreateAndCheck(RichConfig(Topic("news")), ZorOptions{}, [] {
        const MsgShmView& m = View().Msg;
        const auto* win = reinterpret_cast<const SND_WIN*>(m.SndWin);
        const int sa = FindSendQueue("SA"), sb = FindSendQueue("SB"), sc = FindSendQueue("SC");
        // A window's destination comes from the queue's target name. UA is row 0 of the up nodes
        // and DA row 0 of the down nodes, so both have index 0 and the type alone tells them
        // apart. FAR is in neither table, which makes it a route with no adjacent node yet, shown
        // as -2.
        EXPECT_EQ(win[sa].DestType, kDestUpNode);
        EXPECT_EQ(win[sa].AdjNodeIdx, 0);
        EXPECT_EQ(win[sb].DestType, kDestDnNode);
        EXPECT_EQ(win[sb].AdjNodeIdx, 0);
        EXPECT_EQ(win[sc].DestType, kDestRoute);
        EXPECT_EQ(win[sc].AdjNodeIdx, -2);
        // Running sums of the slots taken by the windows before the current one. They are built
        // from the queue rows themselves, so the check holds in whatever order the queues were
        // laid out, and a gap or an overlap between two slices fails it.
        std::int32_t msgPtr = 0, sysPtr = 0;
        for (int i = 0; i < 3; ++i) {
            const SND_WIN& w = win[i];
            const SendQueueRecord& q = m.SendQueue[i];
            EXPECT_EQ(w.SndMsgPtr, msgPtr);
            EXPECT_EQ(w.SndSysPtr, sysPtr);
            EXPECT_EQ(w.PriorityPtr, i * 10);
            EXPECT_EQ(w.SuspendFlag, 1);
            EXPECT_EQ(w.RstFlag, 1);
            EXPECT_EQ(w.MaxMsgReqId, -1);
            EXPECT_EQ(w.CurSndType, -1);
            EXPECT_EQ(w.CurSysIdx, -2);
            EXPECT_EQ(w.SipIndex, -2);
            EXPECT_EQ(w.NowRouteIdx, -2);
            EXPECT_EQ(w.FreeMsgsLinkHandle.Num, q.QueSndMsgNum);
            EXPECT_EQ(w.FreeSysLinkHandle.Num, q.QueSysQNum);
            EXPECT_EQ(w.SysLinkHandle.Limit, q.QueSysQNum);
            // The cast comes before the addition, so PriorityPtr counts PriorityCtl records and
            // not bytes. The rows a queue does not use are left unchecked.
            const auto* ctl = reinterpret_cast<const PriorityCtl*>(m.PriorityCtl) + w.PriorityPtr;
            for (int p = 0; p < q.PriorNum; ++p) {
                EXPECT_EQ(ctl[p].LastMsgReqVerifyId, -1);
                EXPECT_EQ(ctl[p].CurSndMsgIndex, -2);
                EXPECT_EQ(ctl[p].MsgsLinkHandle.Limit, q.QueSndMsgNum);
                EXPECT_EQ(ctl[p].MsgsLinkHandle.Size, 136);
            }
            msgPtr += q.QueSndMsgNum;
            sysPtr += q.QueSysQNum;
        }
        // SB was configured with 4 system slots, and SA and SC bring the other 20. The default
        // queues below continue from this number.
        EXPECT_EQ(sysPtr, 24);
        EXPECT_EQ(m.ActiveSndWin->Limit, 3);
        EXPECT_EQ(m.ActiveSndWin->Num, 0);

        // Rows 1..3 serve UA, UB and DA; their system slots follow the windows'.
        const auto* dq = reinterpret_cast<const DefaultQue*>(m.DefaultQue);
        EXPECT_EQ(dq[1].SndSysPtr, 24);
        EXPECT_EQ(dq[1].SndRoutedPtr, 0);
        EXPECT_EQ(dq[2].SndSysMax, 3);
        EXPECT_EQ(dq[2].SndRouteMax, 4);
        EXPECT_EQ(dq[2].SndRoutedQuotiety, 5);
        EXPECT_EQ(dq[2].SndSysPtr, 34);
        EXPECT_EQ(dq[2].SndRoutedPtr, 100);
        EXPECT_EQ(dq[2].FreeSysLinkHandle.Num, 3);
        EXPECT_EQ(dq[2].FreeRoutedLinkHandle.Num, 4);
        EXPECT_EQ(dq[3].SndSysPtr, 37);
        EXPECT_EQ(dq[3].SndRoutedPtr, 104);
        // The last slices must end exactly at the segment's totals. System slots run 24 to 34 for
        // UA, then 3 for UB up to 37, where DA begins. Routed slots start at 0, as the windows own
        // none: 100 for UA, then 4 for UB, so DA begins at 104.
        EXPECT_EQ(dq[3].SndSysPtr + dq[3].SndSysMax, m.Head->SndSysNum);
        EXPECT_EQ(dq[3].SndRoutedPtr + dq[3].SndRouteMax, m.Head->SndRoutedNum);
    });
    EXPECT_EQ(result, 0);
}

struct TopicCase {
    const char* name;
    std::string topics;
    // Expected nodes as "path:leaf", in any order.
    std::set<std::string> nodes;
};

void PrintTo(const TopicCase& c, std::ostream* os) { *os << c.name; }

// Joins the creation fixture with a parameter, so each topic list gets a fresh node directory.
class TopicTree : public Creation, public testing::WithParamInterface<TopicCase> {};

// The tree as "a/b:leaf" texts, walked from TopicHead.
std::set<std::string> Walk() {
    const MsgShmView& m = View().Msg;
    const auto* nodes = reinterpret_cast<const TopicNode*>(m.TopicNode);
    std::set<std::string> out;
    std::function<void(const LinkHead&, const std::string&, int)> walk = [&](const LinkHead& list,
                                                                            const std::string& prefix, int father) {
        for (int i = list.Head; i >= 0; i = nodes[i].BrotherNext) {
            const std::string path = prefix + nodes[i].TopicName;
            EXPECT_EQ(nodes[i].FatherIdx, father) << path;
            EXPECT_EQ(nodes[i].SubLinkHandle.Limit, m.Head->MaxSubNum);
            out.insert(path + ":" + std::to_string(nodes[i].LeafFlag));
            walk(nodes[i].SonHandle, path + "/", i);
        }
    };
    walk(*reinterpret_cast<const TopicHead*>(m.TopicHead), "", -1);
    return out;
}

TEST_P(TopicTree, BuildsOneNodePerLevel) {
    const TopicCase& c = GetParam();
    const int result = CreateAndCheck(RichConfig(c.topics), ZorOptions{}, [&c] {
        EXPECT_EQ(Walk(), c.nodes);
        const MsgShmView& m = View().Msg;
        // The set would hide a path that was built twice, but the pool count does not: four
        // distinct nodes must leave 96 of the 100 free, and a duplicate would leave 95.
        EXPECT_EQ(m.FreeTopicNode->Num, 100 - static_cast<int>(c.nodes.size()));
        EXPECT_EQ(m.FreeSubRecord->Num, 100);
        const auto* subs = reinterpret_cast<const SubRecord*>(m.SubRecord);
        EXPECT_EQ(subs[0].TopicIdx, -1);
        EXPECT_EQ(subs[99].TopicIdx, -1);
    });
    EXPECT_EQ(result, 0);
}

// In Siblings, news stays 0 because it was never declared itself, and sport must not be taken for
// sports although it is a prefix of it. In InnerLeaf the later topic turns an existing inner node
// into a leaf without adding one. In EmptyLevels the empty parts are dropped, so a//b is a/b and
// /a/ is a, and three topics give three nodes.
INSTANTIATE_TEST_SUITE_P(
    Creation, TopicTree,
    testing::Values(TopicCase{"Siblings", Topic("news/sport") + Topic("news/sports") + Topic("weather"),
                              {"news:0", "news/sport:1", "news/sports:1", "weather:1"}},
                    TopicCase{"InnerLeaf", Topic("news/sport") + Topic("news"), {"news:1", "news/sport:1"}},
                    TopicCase{"EmptyLevels", Topic("a/b/c") + Topic("a//b") + Topic("/a/"),
                              {"a:1", "a/b:1", "a/b/c:1"}}),
    [](const testing::TestParamInfo<TopicCase>& info) { return info.param.name; });

// --- failures ----------------------------------------------------------------

// A child that holds one object of the node's names, as another start (or a
// dead node's survivor) would.
class Holder {
public:
    // The child is started in the body and not in the initialiser list: pid_ is declared before
    // the gates, and the child needs both gates built. The constructor returns once the child has
    // posted, so the object is in place by then. The post also follows a failed creation, which
    // keeps the parent from waiting forever.
    Holder(char id, bool mutexSet) {
        pid_ = nodefix::StartChild([this, id, mutexSet] {
            const char* key = Env().IpcKeyPath.c_str();
            const int set = mutexSet ? T_SemCreat_6(key, id, 10) : -1;
            void* segment = mutexSet ? nullptr : T_ShmCreat_6(key, id, 4096);
            EXPECT_TRUE(mutexSet ? set >= 0 : ShmResultCode(segment) == 0);
            ready_.Post();
            // The limit lets the child end by itself if the parent dies without releasing it.
            release_.Wait(std::chrono::seconds(60));
            if (set >= 0) T_SemClose_6(set);
            // A failed creation can be reported through the pointer itself, so the result code is
            // asked as well before closing.
            if (segment != nullptr && ShmResultCode(segment) == 0) T_ShmClose_6(segment);
        });
        ready_.Wait();
    }
    // Waits for the child after releasing it, so the held object has been closed when the scope
    // ends and the caller can expect an empty list.
    ~Holder() {
        release_.Post();
        nodefix::WaitChild(pid_);
    }

private:
    pid_t pid_ = -1;
    nodefix::Gate ready_, release_;
};

// The id is the letter or digit in the object's name, and mutexSet chooses between a semaphore set
// and a shared memory segment of that name.
struct Held {
    const char* name;
    char id;
    bool mutexSet;
};

void PrintTo(const Held& h, std::ostream* os) { *os << h.name; }

class HeldObject : public Creation, public testing::WithParamInterface<Held> {};

TEST_P(HeldObject, FailedCreationLeavesNothingOfItsOwn) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", RichConfig(Topic("news")));
    // The environment is read in the parent because the holder's child uses the key path without
    // reading it itself and inherits it from here.
    ASSERT_EQ(CheckEnv(), 0);
    std::vector<std::string> held;
    {
        Holder holder(GetParam().id, GetParam().mutexSet);
        held = LiveObjects();
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(CreateFails(), 0);
        // The list must be the same as before, which covers both mistakes: an object left over
        // from the failed creation, and the removal of the one that belongs to the holder.
        EXPECT_EQ(LiveObjects(), held);
    }
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
    EXPECT_TRUE(Logged("zo_creat failed!"));
}

// Each case blocks a different object, so the creation fails, and has to undo its work, at
// different points.
INSTANTIATE_TEST_SUITE_P(Creation, HeldObject,
                         testing::Values(Held{"BufferQueues", '0', false}, Held{"KernelSegment", 'S', false},
                                         Held{"ApiSegment", 'D', false}, Held{"MessageSegment", 'M', false},
                                         Held{"MutexSet", 'R', true}),
                         [](const testing::TestParamInfo<Held>& info) { return info.param.name; });

struct BadTopics {
    const char* name;
    std::string config;
    const char* logged;
};

void PrintTo(const BadTopics& b, std::ostream* os) { *os << b.name; }

class TopicFailure : public Creation, public testing::WithParamInterface<BadTopics> {};

// The configuration itself is readable; it is the building of the topic tree that fails. By then
// other objects may exist already, so the empty list shows that they were taken down again.
TEST_P(TopicFailure, FailsTheMessageSegmentAndLeavesNothing) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", GetParam().config);
    EXPECT_EQ(CreateFails(), 0);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
    EXPECT_TRUE(Logged(GetParam().logged)) << node_.SysLogText();
    EXPECT_TRUE(Logged("zo_creat failed!"));
}

// The long level has 65 characters. In TreeFull the topic a/b/c needs three nodes and the limit is
// 2, so the pool runs out in the middle of a single topic.
INSTANTIATE_TEST_SUITE_P(
    Creation, TopicFailure,
    testing::Values(BadTopics{"Wildcard", RichConfig(Topic("news/sp*rt")), "topic [news/sp*rt] is wrong"},
                    BadTopics{"LevelTooLong", RichConfig(Topic("news/" + std::string(65, 'x'))), "topic is too long"},
                    BadTopics{"TreeFull", RichConfig(Topic("a/b/c")) + "[Pub_Sub]\nMaxTopicNum = 2\n",
                              "no free topic space!"}),
    [](const testing::TestParamInfo<BadTopics>& info) { return info.param.name; });

// --- zor -n on a live node ------------------------------------------------------

// The words of the three headers as an attached program reads them.
std::vector<std::int32_t> HeaderWords() {
    std::vector<std::int32_t> words;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = nodefix::StartChild([&] {
        close(fds[0]);
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        const ProcessView& v = View();
        auto put = [&](const void* head, std::size_t size) { (void)!write(fds[1], head, size); };
        put(v.Krnl.Head, sizeof(KrnlShmHead));
        put(v.Api.Head, sizeof(ApiShmHead));
        put(v.Msg.Head, sizeof(MsgShmHead));
        zo_end();
    });
    // The parent has to close its own writing end before it reads; otherwise read would never
    // report the end of the data and the loop would hang. The child is awaited after the loop for
    // the same reason of order: its data is drained first.
    close(fds[1]);
    std::int32_t word;
    while (read(fds[0], &word, sizeof word) == sizeof word) words.push_back(word);
    close(fds[0]);
    EXPECT_EQ(nodefix::WaitChild(pid), 0);
    return words;
}

TEST_F(Creation, SecondCreateOnlyIsRefusedAndChangesNothing) {
    WriteFile(node_.root() + "/conf/KeshUser.Conf", SmallConfig());
    const std::string out = node_.root() + "/first.out", err = node_.root() + "/first.err";
    // This first process keeps the node alive for a limited time and then ends by itself. The rest
    // of the test has to fit into that time, because a node that is already gone would make the
    // second start succeed.
    const pid_t first = Spawn(ZOR_PATH, {"-n10"}, out, err);
    // The log line is the sign that creation is complete. Reading the headers earlier could catch
    // them half filled and make the later comparison fail for no fault of the second start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Logged("zorinit was asked to only create resource") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Logged("zorinit was asked to only create resource")) << node_.SysLogText();

    const std::vector<std::int32_t> before = HeaderWords();
    // The three heads have 60, 32 and 76 bytes, 168 in all, which makes 42 words of 4 bytes.
    // Without this check two empty results would compare equal below.
    ASSERT_EQ(before.size(), (60 + 32 + 76) / 4u);
    const std::string persist = ReadFile(node_.root() + "/msg/zor_snd_persist");
    const std::string history = ReadFile(node_.root() + "/msg/zor_old_msg");

    const RunResult second = RunProgram(node_.root(), ZOR_PATH, {"-n0"});
    EXPECT_EQ(second.exitCode, -1);
    EXPECT_EQ(second.out, "ZOR start failed,please check Pelmorix.sys!!!\n\n");
    EXPECT_TRUE(Logged("zor_checkIPC error!"));
    // The refused start is compared in memory and on disk: the header words show that the segments
    // were not set up anew, and the two files that the message store was not rewritten.
    EXPECT_EQ(HeaderWords(), before);
    EXPECT_EQ(ReadFile(node_.root() + "/msg/zor_snd_persist"), persist);
    EXPECT_EQ(ReadFile(node_.root() + "/msg/zor_old_msg"), history);

    EXPECT_EQ(Reap(first, std::chrono::seconds(30)), 0);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
}

}  // namespace
}  // namespace zortest
