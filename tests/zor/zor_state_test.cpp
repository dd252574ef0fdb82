// The state files a start restores and writes anew: the send counters
// (zor_snd_persist) and the receive history (zor_old_msg, zor_rcv_msg).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kernel/records/rcvhist_records.h"
#include "kernel/records/syspkt_records.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"
#include "support/node_fixture.h"
#include "zor/zor_creat.h"
#include "zor/zor_test_util.h"

namespace zortest {
namespace {

// Three send queues, a receive history of three senders of five messages.
std::string Config() {
    // SmallSystem sets NetSndQueNum = 3 and RcvHistoryMsgNum = 5, so the tests below expect 3
    // history rows and 3 * 5 = 15 message entries. Changing either count changes the file sizes
    // they check.
    return SmallSystem() + "[SelfNode]\nLocalNodeName = N0\n[UpNode]\n" + UpNode("UP") + "[SendQueue]\n" +
           SendQueue("SQ1", "UP") + SendQueue("SQ2", "UP") + SendQueue("SQ3", "UP") + "[RecvQueue]\n" +
           RecvQueue("RQ");
}

// Each test works on one node directory, so several Create calls in a test act as successive
// starts over the same files. Each start runs in its own child process, and the tests follow state
// from one to the next through the three files.
class StateFiles : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(node_.root() + "/conf/KeshUser.Conf", Config());
        persist_ = node_.root() + "/msg/zor_snd_persist";
        old_ = node_.root() + "/msg/zor_old_msg";
        rcv_ = node_.root() + "/msg/zor_rcv_msg";
    }

    // Creates the node in a child and runs check on it; the child's exit code.
    int Create(bool succeeds, const std::function<void()>& check = {}) {
        // The expected result of zo_creat is checked inside the child. A start that is meant to
        // fail therefore still gives exit code 0, and callers compare with 0 for Create(false)
        // too.
        return nodefix::RunChild([&] {
            SetLogPrgId(kPrgStart);
            ASSERT_EQ(CheckEnv(), 0);
            const int result = zo_creat(ZorOptions{});
            EXPECT_EQ(result, succeeds ? 0 : -1) << node_.SysLogText();
            // The check has to run before DeleteNodeObjects, because it reads the node's segments
            // through View().
            if (result == 0 && check) check();
            // Reached after a failed creation as well, so that whatever a broken start had already
            // made is removed too.
            DeleteNodeObjects();
        });
    }

    bool Logged(const std::string& text) const { return node_.SysLogText().find(text) != std::string::npos; }

    nodefix::NodeDir node_;
    std::string persist_, old_, rcv_;
};

// Cuts the rows out of a whole persist file. The file must be at least as long as the head, since
// the subtraction is unsigned and would wrap. A file of 273 bytes gives (273 - 21) / 84 = 3 rows.
// The copy also avoids reading the rows in place at an odd offset.
std::vector<SndPersist> PersistRows(const std::string& file) {
    std::vector<SndPersist> rows((file.size() - kSndPersistHeadSize) / sizeof(SndPersist));
    std::memcpy(rows.data(), file.data() + kSndPersistHeadSize, rows.size() * sizeof(SndPersist));
    return rows;
}

TEST_F(StateFiles, FirstStartWritesThemFresh) {
    // Taken before the start, so that the time in the new head must lie between this moment and
    // the one after the start.
    const auto before = std::time(nullptr);
    ASSERT_EQ(Create(true), 0);

    const std::string persist = ReadFile(persist_);
    // A head of 21 bytes and 84 bytes for each send queue, 273 in all.
    ASSERT_EQ(persist.size(), 21u + 84u * 3u);
    int base = 0, counter = -1;
    ASSERT_EQ(std::sscanf(std::string(persist, 0, 21).c_str(), "%d %d", &base, &counter), 2);
    EXPECT_GE(base, before);
    EXPECT_LE(base, std::time(nullptr));
    EXPECT_EQ(counter, 0);
    // The layout is fixed: ten digits of time, a space, then the counter right-aligned in ten
    // columns, 10 + 1 + 10 = 21.
    EXPECT_EQ(persist.substr(10, 11), std::string(" ") + "         0");
    const auto rows = PersistRows(persist);
    const char* names[] = {"SQ1", "SQ2", "SQ3"};
    for (int q = 0; q < 3; ++q) {
        EXPECT_STREQ(rows[q].SndQName, names[q]);
        for (std::int32_t word : rows[q].ResetRcvStatusFlag) EXPECT_EQ(word, 0);
    }

    const std::string old = ReadFile(old_);
    ASSERT_EQ(old.size(), 600u * 3u);
    for (int i = 0; i < 3; ++i) {
        RcvHistory row;
        std::memcpy(&row, old.data() + 600 * i, sizeof row);
        EXPECT_EQ(row.Used, 0);
        // RcvMsgPtr is the index of the row's first entry in the message file: 0, 5 and 10.
        EXPECT_EQ(row.RcvMsgPtr, 5 * i);
        for (const RcvPriorityEntry& p : row.RcvPriority) EXPECT_EQ(p.VerifyId, kVerifyIdNone);
    }
    const std::string rcv = ReadFile(rcv_);
    ASSERT_EQ(rcv.size(), 28u * 15u);
    for (int k = 0; k < 15; ++k) {
        RCV_MSG entry;
        std::memcpy(&entry, rcv.data() + 28 * k, sizeof entry);
        // The link back from entry to row: entries 0 to 4 name row 0, 5 to 9 row 1, 10 to 14 row
        // 2.
        EXPECT_EQ(entry.RcvIdx, k / 5);
        EXPECT_EQ(entry.Status, kRcvNone);
    }
}

TEST_F(StateFiles, RestartRestoresCountersPastTheStoredTime) {
    ASSERT_EQ(Create(true), 0);
    std::string persist = ReadFile(persist_);
    // The kernel ran on: its counters, and a reset asked for by the second queue.
    char head[64];
    // Prints 10 + 1 + 10 = 21 characters, exactly the length of the head, so the replacement does
    // not shift the rows behind it.
    std::snprintf(head, sizeof head, "%d %10d", 1700000000, 12345);
    persist.replace(0, 21, std::string(head, 21));
    const std::int32_t one = 1;
    // Sets word 4 of the second row directly in the file image. It is read back below as
    // rows[1].ResetRcvStatusFlag[4].
    std::memcpy(persist.data() + SndPersistWordOffset(1, 4), &one, sizeof one);
    WriteFile(persist_, persist);

    ASSERT_EQ(Create(true, [] {
                  const System& sys = View().Krnl.Ctrl->Sys;
                  // The stored time comes back two higher and the counter starts again at 0:
                  // 1700000000 and 12345 become 1700000002 and 0. The new pair lies past the
                  // stored one although its counter is lower.
                  EXPECT_EQ(sys.MsgReqTime, 1700000002);
                  EXPECT_EQ(sys.MsgReqId, 0);
                  const auto* rows = reinterpret_cast<const SndPersist*>(View().Msg.SndPersist);
                  EXPECT_EQ(rows[1].ResetRcvStatusFlag[4], 1);
                  // The same word in the neighbouring row stays 0, which shows that the flag was
                  // restored to its own queue alone.
                  EXPECT_EQ(rows[0].ResetRcvStatusFlag[4], 0);
              }),
              0);
    const std::string after = ReadFile(persist_);
    ASSERT_EQ(after.size(), 21u + 84u * 3u);
    // The file already carries the advanced time after the start, so a further start counts on
    // from there.
    EXPECT_EQ(after.substr(0, 21), "1700000002          0");
    EXPECT_EQ(PersistRows(after)[1].ResetRcvStatusFlag[4], 1);
}

TEST_F(StateFiles, CountersFollowTheirQueueByName) {
    // A stored file of another queue order, and a queue that is gone.
    SndPersist stored[2]{};
    // SQ3 is stored in the first row but is third in the configuration, so a copy by position
    // would put its flag in the wrong row.
    std::strcpy(stored[0].SndQName, "SQ3");
    stored[0].ResetRcvStatusFlag[2] = 1;
    std::strcpy(stored[1].SndQName, "OLD");
    stored[1].ResetRcvStatusFlag[0] = 1;
    WriteFile(persist_, std::string("1700000000          7") + std::string(reinterpret_cast<char*>(stored), sizeof stored));
    ASSERT_EQ(Create(true), 0);
    const auto rows = PersistRows(ReadFile(persist_));
    // The number of rows follows the three configured queues, not the two rows that were stored.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].ResetRcvStatusFlag[2], 1);
    // SQ1 has no stored row and starts with a clear flag; it does not inherit the one stored for
    // OLD.
    EXPECT_EQ(rows[0].ResetRcvStatusFlag[0], 0);
}

TEST_F(StateFiles, MissingFileIsRestoredFromItsBackup) {
    ASSERT_EQ(Create(true), 0);
    std::string persist = ReadFile(persist_);
    // A time far from the present tells the sources apart: a fresh file would carry the current
    // time, while the backup leads to 1600000000 + 2.
    persist.replace(0, 21, "1600000000          0");
    WriteFile(persist_ + ".bak", persist);
    std::remove(persist_.c_str());
    ASSERT_EQ(Create(true), 0);
    EXPECT_EQ(ReadFile(persist_).substr(0, 10), "1600000002");
}

TEST_F(StateFiles, UnreadableHeadFailsTheStart) {
    // The text does not begin with a number, so no time can be read from it. The start has to fail
    // instead of going on with fresh counters.
    WriteFile(persist_, std::string("garbage, not numbers") + std::string(84, '\0'));
    ASSERT_EQ(Create(false), 0);
    EXPECT_TRUE(Logged("is not two numbers")) << node_.SysLogText();
    EXPECT_TRUE(WaitNoObjects());
}

// A history of two senders: the first into a Disk queue with a message of
// priority 0 being received, the second into a Buff queue likewise.
void WriteHistory(const std::string& oldPath, const std::string& rcvPath, int usedRows, int rows, int perRow) {
    // Needs usedRows <= rows, and perRow of at least 2 when a row is used, because the received
    // message goes into the row's second entry.
    std::vector<RcvHistory> history(rows);
    std::vector<RCV_MSG> entries(static_cast<std::size_t>(rows) * perRow);
    for (int i = 0; i < rows; ++i) {
        RcvHistory& h = history[i];
        h.RcvMsgPtr = i * perRow;
        for (RcvPriorityEntry& p : h.RcvPriority) p.VerifyId = kVerifyIdNone;
        // Unused rows get their links as well, so the files are consistent in every row and a test
        // can damage one aspect at a time.
        for (int k = 0; k < perRow; ++k) entries[i * perRow + k].RcvIdx = i;
        if (i >= usedRows) continue;
        h.Used = 1;
        std::snprintf(h.SndNode, sizeof h.SndNode, "S%d", i);
        std::strcpy(h.SndQName, "Q");
        // Tells the two kinds of queue apart: 1 for the Disk queue of the first sender, 0 for the
        // Buff queue of the others.
        h.LogFlag = i == 0 ? 1 : 0;
        // An id left from the earlier run; the restart test expects kVerifyIdNone in its place.
        h.RcvPriority[0].VerifyId = 41;
        h.RcvPriority[0].MsgReqTime = 1700000000;
        h.RcvPriority[0].MsgReqId = 7;
        h.RcvPriority[0].Status = kRcvReceiving;
        // Carries the same time and id as priority 0 of its row, so both files speak of one
        // message. With five entries a row these are entries 1 and 6.
        RCV_MSG& e = entries[i * perRow + 1];
        e.MsgReqTime = 1700000000;
        e.MsgReqId = 7;
        e.Status = kRcvReceived;
        e.ChkFlag = 1;
    }
    WriteFile(oldPath, std::string(reinterpret_cast<char*>(history.data()), history.size() * sizeof(RcvHistory)));
    WriteFile(rcvPath, std::string(reinterpret_cast<char*>(entries.data()), entries.size() * sizeof(RCV_MSG)));
}

TEST_F(StateFiles, ReceiveHistorySurvivesARestart) {
    WriteHistory(old_, rcv_, 2, 3, 5);
    ASSERT_EQ(Create(true, [] {
                  const auto* rows = reinterpret_cast<const RcvHistory*>(View().Msg.RcvHistory);
                  const auto* entries = reinterpret_cast<const RCV_MSG*>(View().Msg.RcvMsg);
                  EXPECT_STREQ(rows[0].SndNode, "S0");
                  EXPECT_STREQ(rows[1].SndNode, "S1");
                  // The third configured row was stored unused and must stay free for a new
                  // sender.
                  EXPECT_EQ(rows[2].Used, 0);
                  // Verified again by the sender's first check.
                  EXPECT_EQ(rows[0].RcvPriority[0].VerifyId, kVerifyIdNone);
                  EXPECT_EQ(rows[0].RcvPriority[0].MsgReqId, 7);
                  // The Disk queue resumes its reception; the Buff queue lost it.
                  EXPECT_EQ(rows[0].RcvPriority[0].Status, kRcvReceiving);
                  // Only the reception state is given up here; the received message of the same
                  // sender stays in its entry, as entry 6 shows below.
                  EXPECT_EQ(rows[1].RcvPriority[0].Status, kRcvFailed);
                  EXPECT_EQ(entries[1].Status, kRcvReceived);
                  EXPECT_EQ(entries[1].MsgReqId, 7);
                  EXPECT_EQ(entries[6].Status, kRcvReceived);
                  EXPECT_EQ(entries[6].RcvIdx, 1);
                  EXPECT_EQ(entries[0].Status, kRcvNone);
              }),
              0);
    // Written anew with the same sizes; the history is intact.
    const std::string old = ReadFile(old_);
    // 3 rows of 600 bytes; the message file checked below has 15 entries of 28 bytes, 420 in all.
    ASSERT_EQ(old.size(), 1800u);
    RcvHistory row;
    std::memcpy(&row, old.data(), sizeof row);
    EXPECT_STREQ(row.SndNode, "S0");
    EXPECT_EQ(row.RcvPriority[0].MsgReqTime, 1700000000);
    EXPECT_EQ(ReadFile(rcv_).size(), 420u);

    // And once more: nothing is lost on a second restart.
    ASSERT_EQ(Create(true, [] {
                  const auto* rows = reinterpret_cast<const RcvHistory*>(View().Msg.RcvHistory);
                  EXPECT_STREQ(rows[1].SndNode, "S1");
                  EXPECT_EQ(reinterpret_cast<const RCV_MSG*>(View().Msg.RcvMsg)[6].MsgReqId, 7);
              }),
              0);
}

// One way to spoil a good history. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores. The damage runs on files already written, and logged
// is a part of the text expected in the system log.
struct Broken {
    const char* name;
    std::function<void(const std::string& old, const std::string& rcv)> damage;
    const char* logged;
};

// Found by GoogleTest through the argument's type; a failing case is then shown by name and not as
// raw bytes.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class BrokenHistory : public StateFiles, public testing::WithParamInterface<Broken> {};

TEST_P(BrokenHistory, FailsTheStartAndKeepsTheFiles) {
    WriteHistory(old_, rcv_, 2, 3, 5);
    GetParam().damage(old_, rcv_);
    // Recorded after the damage, since some cases remove a file themselves. access follows links,
    // so a link to itself counts as absent both before and after the start.
    const bool oldThere = access(old_.c_str(), F_OK) == 0, rcvThere = access(rcv_.c_str(), F_OK) == 0;
    const std::string old = ReadFile(old_), rcv = ReadFile(rcv_);
    ASSERT_EQ(Create(false), 0);
    EXPECT_TRUE(Logged(GetParam().logged)) << node_.SysLogText();
    EXPECT_EQ(access(old_.c_str(), F_OK) == 0, oldThere);
    // Catches both a file deleted by the failed start and a missing one created by it.
    EXPECT_EQ(access(rcv_.c_str(), F_OK) == 0, rcvThere);
    EXPECT_EQ(ReadFile(old_), old);
    EXPECT_EQ(ReadFile(rcv_), rcv);
    EXPECT_TRUE(WaitNoObjects()) << Join(LiveObjects());
}

// The first two cases are valid files that exceed the configuration: 4 used senders against 3, and
// 6 messages a sender against 5. The others take a file away or make it impossible to open.
INSTANTIATE_TEST_SUITE_P(
    StateFiles, BrokenHistory,
    testing::Values(
        Broken{"MoreSendersThanConfigured",
               [](const std::string& o, const std::string& r) { WriteHistory(o, r, 4, 4, 5); },
               "config net snd que too small for the zor old msg, 3 < 4."},
        Broken{"MoreMessagesThanConfigured",
               [](const std::string& o, const std::string& r) { WriteHistory(o, r, 2, 3, 6); },
               "ReLoadFromRcvMsg: the config rcv history limit [5] is too small, RcvIdx=0."},
        Broken{"MessagesMissing", [](const std::string&, const std::string& r) { std::remove(r.c_str()); },
               "is missing while"},
        Broken{"SendersMissing", [](const std::string& o, const std::string&) { std::remove(o.c_str()); },
               "is missing while"},
        // A link to itself cannot be opened, and not for want of the file.
        Broken{"Unopenable",
               [](const std::string& o, const std::string&) {
                   // The name must be free first, as symlink does not replace an existing file.
                   std::remove(o.c_str());
                   EXPECT_EQ(symlink(o.c_str(), o.c_str()), 0);
               },
               "InitRcvMsgIdTbl: open file"}),
    [](const testing::TestParamInfo<Broken>& info) { return info.param.name; });

}  // namespace
}  // namespace zortest
