// Buffer-queue reads and writes between node programs (forked children of
// the test) on a node held by a creator child.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "node/attach.h"
#include "node/bqs.h"
#include "node/bqs_state.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"
#include "support/node_fixture.h"

namespace {

using nodefix::NodeHolder;
using nodefix::NodeShape;
using nodefix::RunChild;
using nodefix::StartChild;
using nodefix::WaitChild;
using Clock = std::chrono::steady_clock;

// Small's registrations: ProcessNum 2, ZcliProcNum 2; types 0..13.
constexpr int kAppType = 11;      // RgsLoc 1 + 10
constexpr int kSessionType = 12;  // ProcessNum + 10: the first client-broker session

// Builds a request or answer record for the tests. T_QueWrite has no type argument, so mtype at
// the front of the record decides which readers find it, while rtype names the type under which an
// answer is expected. RgsLoc is derived from rtype, so the two agree in each record made here. The
// fields not set below stay zero until a test fills them, as several do with QueryTime to tell
// records apart.
APP_QUE Record(std::int32_t mtype, std::int32_t rtype, std::int32_t command, std::int32_t timeout) {
    APP_QUE r{};
    r.mtype = mtype;
    r.rtype = rtype;
    r.RgsLoc = rtype - kRgsTypeBase;
    std::strcpy(r.QueName, "LOCAL.Q");
    r.Command = command;
    r.timeout = timeout;
    r.bufHead = r.bufTail = -2;
    return r;
}

// A message of `length` bytes: the type, then a pattern.
std::vector<std::byte> Message(std::int32_t type, int length) {
    // The length must be at least the four bytes of the type, since the copy below writes them
    // whatever the size. The pattern wraps at 256: byte 36 is 36 * 7 + 3 = 255 and byte 37 is 262,
    // stored as 6. The type is copied last because it overwrites the first four pattern bytes.
    std::vector<std::byte> m(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) m[i] = static_cast<std::byte>(i * 7 + 3);
    std::memcpy(m.data(), &type, sizeof type);
    return m;
}

// The status tool's id: it writes the error log and keeps no trace.
void Attach(int prgId = kPrgStatus) {
    // The id is set before zoinit, so whatever attaching logs is already filed under it. Tests
    // that need a trace pass another id. A failed ASSERT_EQ returns from this helper alone, so the
    // calling child still runs its next statement.
    SetLogPrgId(prgId);
    ASSERT_EQ(zoinit(kAttachReadWrite), 0) << LastCode();
}

// Returns a reference into the shared control block and not a copy, so each call sees the counts
// as the latest read or write left them. The calling process must have attached first, and the
// handle is used as an index without a check.
const BqsQue& Queue(int handle) { return bqs::State().Ctl->Que[handle]; }
const BqsIns& Instance() { return bqs::State().Ctl->Ins[0]; }

// Gives each test a node of its own, built from shape_ and held by another process. The test body
// then forks the programs that attach to it, so the test process mostly starts children, waits for
// them and reads the logs they leave.
class Bqs : public ::testing::Test {
protected:
    // The node is made here and not in the constructor because derived fixtures change shape_ in
    // their own constructors, which run after this class's constructor but before SetUp. It also
    // lets ASSERT_TRUE stop the test when the node did not come up.
    void SetUp() override {
        node_ = std::make_unique<NodeHolder>(shape_);
        ASSERT_TRUE(node_->ok());
    }

    // Members are destroyed in reverse order, so the node holder goes away before dir_. Keep node_
    // after both other members.
    nodefix::NodeDir dir_;
    NodeShape shape_ = NodeShape::Small();
    std::unique_ptr<NodeHolder> node_;
};

TEST_F(Bqs, UnitsOfAMessage) {
    struct Case {
        int length, units, lastUnitBytes;
    };
    // A unit carries 512 bytes, so the count is the length divided by 512 and rounded up. The
    // pairs sit on both sides of a boundary: 512 fills one unit, while 513 needs a second one that
    // holds a single byte.
    const Case cases[] = {{4, 1, 4}, {512, 1, 512}, {513, 2, 1}, {1024, 2, 512}, {1025, 3, 1}};
    EXPECT_EQ(RunChild([&] {
                  Attach();
                  const int q = View().QAUX;
                  for (const Case& c : cases) {
                      SCOPED_TRACE(c.length);
                      const auto m = Message(kAppType, c.length);
                      ASSERT_EQ(T_QueWrite(q, m.data(), c.length), 0) << LastCode();
                      EXPECT_EQ(Queue(q).CurUnits, c.units);
                      // This equation relies on the pool being full at the start of each case,
                      // which the read at the end of the previous case restores.
                      EXPECT_EQ(Instance().FreeUnit.Num, Instance().UnitNum - c.units);
                      // The message's last unit, through the type's list.
                      const bqs::InsView& v = bqs::State().Ins[0];
                      // The lists hold indexes into the instance's arrays: the queue's head gives
                      // a type record, whose head gives a message, whose tail gives the last unit.
                      // Following heads is enough because the queue holds one message of one type
                      // here.
                      const BqsMsgType& type = v.Types[Queue(q).Types.Head];
                      const BqsMsg& msg = v.Msgs[type.Msgs.Head];
                      EXPECT_EQ(msg.UnitNum, c.units);
                      const BqsUnit& last = v.Units[msg.Units.Tail];
                      EXPECT_EQ(last.Seq, c.units - 1);
                      EXPECT_EQ(last.Used, c.lastUnitBytes);
                      // The byte behind the used ones is zero. For a full unit this looks at
                      // Data[512], so the array must have room for one byte more than the payload.
                      EXPECT_EQ(last.Data[last.Used], 0);

                      // The buffer is larger than the longest case, 1025 bytes, which shows that
                      // the read returns the message's length and not the buffer's. It is cut to
                      // that length before the comparison.
                      std::vector<std::byte> back(2000);
                      ASSERT_EQ(T_QueRead(q, back.data(), 2000, kAppType, 0), c.length);
                      back.resize(c.length);
                      EXPECT_EQ(back, m);
                      EXPECT_EQ(Queue(q).CurUnits, 0);
                      EXPECT_EQ(Queue(q).CurTypes, 0);  // an emptied type is given back
                      EXPECT_EQ(Instance().FreeUnit.Num, Instance().UnitNum);
                  }
              }),
              0);
}

TEST_F(Bqs, ReaderTakesTheOldestMessageOfItsType) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QIN;
                  // QueryTime serves as a serial number, as the records are otherwise equal apart
                  // from their type. Reading type 13 first must pass over the older record 1, and
                  // the two reads of type 12 must then give 1 before 3.
                  APP_QUE a = Record(12, 12, 20, 0), b = Record(13, 13, 20, 0), c = Record(12, 12, 20, 0);
                  a.QueryTime = 1;
                  b.QueryTime = 2;
                  c.QueryTime = 3;
                  for (const APP_QUE* r : {&a, &b, &c}) ASSERT_EQ(T_QueWrite(q, r, sizeof *r), 0);
                  APP_QUE got{};
                  ASSERT_EQ(T_QueRead(q, &got, sizeof got, 13, 0), 88);
                  EXPECT_EQ(got.QueryTime, 2);
                  ASSERT_EQ(T_QueRead(q, &got, sizeof got, 12, 0), 88);
                  EXPECT_EQ(got.QueryTime, 1);
                  ASSERT_EQ(T_QueRead(q, &got, sizeof got, 12, 0), 88);
                  EXPECT_EQ(got.QueryTime, 3);
                  EXPECT_EQ(got.mtype, 12);
                  EXPECT_EQ(T_QueRead(q, &got, sizeof got, 12, 0), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
              }),
              0);
}

// A writer takes back exactly the message it wrote, wherever it stands
// among its type's, and only while no reader has taken it; the others stay
// in order and every unit comes back.
TEST_F(Bqs, AWriterTakesBackItsOwnMessageUntilAReaderTookIt) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QOUT;
                  std::vector<std::vector<std::byte>> written;
                  for (int k = 0; k < 3; ++k) {
                      // 600 bytes take two units, 512 + 88. Byte 100, in the first unit, tells the
                      // three messages apart.
                      written.push_back(Message(kQueMtypeRequest, 600));
                      written.back()[100] = static_cast<std::byte>(k);
                      ASSERT_EQ(T_QueWrite(q, written.back().data(), 600), 0);
                  }
                  // Byte 599 is the last one and lies in the second unit, so the comparison has to
                  // run through the whole chain of units to notice the difference.
                  auto other = written[1];
                  other[599] ^= std::byte{1};  // one byte off: not the same message
                  EXPECT_EQ(T_QueTakeBack(q, other.data(), 600), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  // The first 599 bytes are equal to the stored ones, but the length must match
                  // too.
                  EXPECT_EQ(T_QueTakeBack(q, written[1].data(), 599), -1);
                  // The message taken back stands between two others, so it has to be unlinked
                  // from the middle of the list. The read further down then finds written[0] still
                  // at the front.
                  ASSERT_EQ(T_QueTakeBack(q, written[1].data(), 600), 0) << LastCode();
                  EXPECT_EQ(Queue(q).CurMsgs, 2);
                  EXPECT_EQ(T_QueTakeBack(q, written[1].data(), 600), -1);

                  std::vector<std::byte> back(600);
                  ASSERT_EQ(T_QueRead(q, back.data(), 600, kQueMtypeRequest, 0), 600);
                  EXPECT_EQ(back, written[0]);
                  EXPECT_EQ(T_QueTakeBack(q, written[0].data(), 600), -1);  // the reader has it
                  // This is the last message of its type, so the type record has to be released
                  // along with the units, just as when a read empties a type.
                  ASSERT_EQ(T_QueTakeBack(q, written[2].data(), 600), 0);
                  EXPECT_EQ(Queue(q).CurMsgs, 0);
                  EXPECT_EQ(Queue(q).CurTypes, 0);
                  EXPECT_EQ(Instance().FreeUnit.Num, Instance().UnitNum);
              }),
              0);
}

TEST_F(Bqs, ShortBufferLeavesTheMessageWhereItIs) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QAUX;
                  const auto m = Message(kAppType, 600);
                  ASSERT_EQ(T_QueWrite(q, m.data(), 600), 0);
                  std::vector<std::byte> back(600);
                  // The buffer is one byte short. The read neither truncates nor drops the
                  // message: it fails with a bad-argument code, and the same read with 600 bytes
                  // then gets it whole.
                  EXPECT_EQ(T_QueRead(q, back.data(), 599, kAppType, 0), -1);
                  EXPECT_EQ(LastCode(), kBqsErrBadArg);
                  EXPECT_EQ(Queue(q).CurMsgs, 1);
                  EXPECT_EQ(T_QueRead(q, back.data(), 600, kAppType, 0), 600);
                  EXPECT_EQ(back, m);
              }),
              0);
}

TEST_F(Bqs, ARunTakesTheOldestWholeRecordsOfItsTypeAndStopsBeforeAnOddOne) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QIN;
                  // The writes below leave type 12 with records 1, 2, 3, a 40-byte message, then 4
                  // and 5, while one record of type 13 stands between 3 and the short message. The
                  // runs are expected to return 2, 1, 0, and then, once the short message is gone,
                  // 2 and -1.
                  std::vector<APP_QUE> written;
                  for (int k = 1; k <= 5; ++k) {
                      written.push_back(Record(12, 12, 20, 0));
                      written.back().QueryTime = k;
                  }
                  const APP_QUE other = Record(13, 13, 20, 0);
                  const auto odd = Message(12, 40);
                  for (int k = 0; k < 3; ++k) ASSERT_EQ(T_QueWrite(q, &written[k], sizeof(APP_QUE)), 0);
                  ASSERT_EQ(T_QueWrite(q, &other, sizeof other), 0);
                  ASSERT_EQ(T_QueWrite(q, odd.data(), static_cast<int>(odd.size())), 0);
                  for (int k = 3; k < 5; ++k) ASSERT_EQ(T_QueWrite(q, &written[k], sizeof(APP_QUE)), 0);

                  APP_QUE run[4]{};
                  const int size = sizeof(APP_QUE);
                  // At most count, oldest first, other types left alone.
                  ASSERT_EQ(T_QueReadRun(q, run, size, 2, 12), 2);
                  EXPECT_EQ(run[0].QueryTime, 1);
                  EXPECT_EQ(run[1].QueryTime, 2);
                  // Stops before the record of another length...
                  ASSERT_EQ(T_QueReadRun(q, run, size, 4, 12), 1);
                  EXPECT_EQ(run[0].QueryTime, 3);
                  // ...which stays the oldest until a plain read takes it.
                  EXPECT_EQ(T_QueReadRun(q, run, size, 4, 12), 0);
                  // The short message blocks the run: records 4 and 5 behind it cannot be reached
                  // by T_QueReadRun until this read removes it. A result of 0 therefore means that
                  // something of the type is waiting but has another length, unlike -1 for nothing
                  // waiting.
                  std::vector<std::byte> back(odd.size());
                  ASSERT_EQ(T_QueRead(q, back.data(), static_cast<int>(back.size()), 12, 0), 40);
                  EXPECT_EQ(back, odd);
                  // Four records are asked for and two are left. The run returns what there is
                  // instead of failing or waiting for more.
                  ASSERT_EQ(T_QueReadRun(q, run, size, 4, 12), 2);
                  EXPECT_EQ(run[0].QueryTime, 4);
                  EXPECT_EQ(run[1].QueryTime, 5);
                  EXPECT_EQ(run[1].mtype, 12);
                  // Nothing of the type left: not found, and the counts are back.
                  EXPECT_EQ(T_QueReadRun(q, run, size, 4, 12), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  EXPECT_EQ(Queue(q).CurMsgs, 1);
                  // A count of 0 is refused although a type 13 record is waiting. The refusal
                  // leaves it in place, as the next run shows by taking it.
                  EXPECT_EQ(T_QueReadRun(q, run, size, 0, 13), -1);
                  EXPECT_EQ(LastCode(), kBqsErrBadArg);
                  ASSERT_EQ(T_QueReadRun(q, run, size, 4, 13), 1);
                  EXPECT_EQ(Queue(q).CurMsgs, 0);
                  EXPECT_EQ(Queue(q).CurUnits, 0);
              }),
              0);
}

TEST_F(Bqs, TimeoutZeroDoesNotWaitAndAPositiveOneRunsOut) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  APP_QUE got{};
                  auto start = Clock::now();
                  EXPECT_EQ(T_QueRead(View().QIN, &got, sizeof got, kAppType, 0), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  // The bound is loose so that a busy machine does not fail the test, yet it is no
                  // longer than the shortest positive time-out, one second.
                  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

                  start = Clock::now();
                  EXPECT_EQ(T_QueRead(View().QIN, &got, sizeof got, kAppType, 1), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotFound);
                  // Time-outs are in seconds. The 10 ms below the full second allow for rounding
                  // in the timed wait.
                  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(990));
              }),
              0);
}

// A reader asleep on its type (forever, or with a time-out) wakes when
// another process writes a message of that type.
TEST_F(Bqs, BlockedReaderWakesWhenAnotherProcessWrites) {
    // Each pass starts with an empty queue, because the reader of the previous pass took the one
    // message written.
    for (int timeout : {-1, 30}) {
        SCOPED_TRACE(timeout);
        // The gate is created before the fork, so parent and child share it. It tells the parent
        // that the child has attached, not that it is asleep, hence the extra pause before the
        // write. A message written before the reader slept would be found at once and prove
        // nothing about waking.
        nodefix::Gate attached;
        const pid_t reader = StartChild([&] {
            Attach();
            attached.Post();
            APP_QUE got{};
            ASSERT_EQ(T_QueRead(View().QIN, &got, sizeof got, kAppType, timeout), 88) << LastCode();
            EXPECT_EQ(got.Command, 20);
            EXPECT_EQ(got.QueryTime, 1234);
        });
        ASSERT_TRUE(attached.Wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it fall asleep
        EXPECT_EQ(RunChild([] {
                      Attach();
                      APP_QUE answer = Record(kAppType, kAppType, 20, 0);
                      answer.QueryTime = 1234;
                      ASSERT_EQ(T_QueWrite(View().QIN, &answer, sizeof answer), 0) << LastCode();
                  }),
                  0);
        // The limit is shorter than the 30-second time-out, so a reader that missed its wake-up
        // and came back when its time ran out would still fail the test. With -1 it also bounds
        // the wait for a reader that would sleep forever.
        EXPECT_EQ(WaitChild(reader, std::chrono::seconds(20)), 0);
    }
}

// Requests set their event too: the kernel's loop sleeps on it, so a reader
// of type 1 that sleeps is woken by a request written meanwhile, long
// before its time-out ends.
TEST_F(Bqs, RequestsWakeTheirReader) {
    nodefix::Gate attached;
    const pid_t reader = StartChild([&] {
        Attach();
        attached.Post();
        APP_QUE req{};
        // The clock starts after attaching, so it measures the read alone. Its time-out is 60
        // seconds and the bound 30, which separates a real wake-up from a read that found the
        // message when its time ended.
        const auto start = Clock::now();
        ASSERT_EQ(T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 60), 88) << LastCode();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    });
    ASSERT_TRUE(attached.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(RunChild([] {
                  Attach();
                  APP_QUE req = Record(kQueMtypeRequest, kAppType, 0, 120);
                  ASSERT_EQ(T_QueWrite(View().QOUT, &req, sizeof req), 0) << LastCode();
              }),
              0);
    EXPECT_EQ(WaitChild(reader, std::chrono::seconds(60)), 0);
}

// An application and a kernel stand-in exchange requests and answers: the
// requests on QOUT (type 1), GET answers on QIN, other answers on QAUX, each
// under the application's answer type.
TEST_F(Bqs, ApplicationAndKernelExchangeRequests) {
    constexpr int kRounds = 20;
    const pid_t kernel = StartChild([] {
        Attach(kPrgKernel);
        for (int i = 0; i < kRounds; ++i) {
            APP_QUE req{};
            // Each round has its own limit. The loop polls with time-out 0 and goes on only while
            // the queue has nothing of type 1; another error, or the limit, ends it with got
            // negative, and the assertion then reports the code.
            const auto limit = Clock::now() + std::chrono::seconds(30);
            int got = -1;
            while ((got = T_QueRead(View().QOUT, &req, sizeof req, kQueMtypeRequest, 0)) < 0 &&
                   LastCode() == kBqsErrNotFound && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(got, 88) << LastCode();
            APP_QUE answer = req;
            // The requester's rtype becomes the answer's mtype, which is what lets the application
            // find it. The rest of the copied record, such as QueName and QueryTime, travels back
            // unchanged and is checked on the other side.
            answer.mtype = req.rtype;
            const bool get = req.Command == 1;
            answer.Command = get ? 20 : 0;
            // The round number is sent back in bufHead for a GET. Both processes count rounds
            // alike because the application sends its next request after it has its answer, so i
            // is the same on both sides.
            answer.bufHead = get ? i : -2;
            ASSERT_EQ(T_QueWrite(get ? View().QIN : View().QAUX, &answer, sizeof answer), 0);
        }
    });
    const pid_t app = StartChild([] {
        SetLogPrgId(kPrgApplication);
        // The application attaches in API mode, so it cannot use the Attach helper, which asks for
        // read-write.
        ASSERT_EQ(zoinit(kAttachApi), 0) << LastCode();
        for (int i = 0; i < kRounds; ++i) {
            // Odd rounds are GETs. Round 0 sends command 0 and expects command 0 and bufHead -2 on
            // QAUX; round 1 sends command 1 and expects command 20 and bufHead 1 on QIN, with
            // QueryTime 101.
            const bool get = i % 2 == 1;
            APP_QUE req = Record(kQueMtypeRequest, kAppType, get ? 1 : 0, 30);
            req.QueryTime = 100 + i;
            ASSERT_EQ(T_QueWrite(View().QOUT, &req, sizeof req), 0) << LastCode();
            APP_QUE answer{};
            ASSERT_EQ(T_QueRead(get ? View().QIN : View().QAUX, &answer, sizeof answer, kAppType, 30), 88)
                << LastCode();
            EXPECT_EQ(answer.mtype, kAppType);
            EXPECT_EQ(answer.QueryTime, 100 + i);
            EXPECT_STREQ(answer.QueName, "LOCAL.Q");
            EXPECT_EQ(answer.Command, get ? 20 : 0);
            EXPECT_EQ(answer.bufHead, get ? i : -2);
        }
    });
    EXPECT_EQ(WaitChild(app), 0);
    EXPECT_EQ(WaitChild(kernel), 0);
}

TEST_F(Bqs, RefusesBadArguments) {
    EXPECT_EQ(RunChild([] {
                  std::int32_t msg[2] = {kAppType, 0};
                  // This must come before Attach: the same kind of call fails for want of a system
                  // while the process is not attached. The message itself is well formed, so
                  // nothing else explains the refusal.
                  EXPECT_EQ(T_QueWrite(0, msg, sizeof msg), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoSystem);
                  Attach();
                  const int q = View().QAUX;
                  // One struct serves both tables. For writes the type column is unused and left
                  // 0, since the type comes from the data.
                  struct Case {
                      const char* what;
                      int handle;
                      const void* data;
                      int length;
                      std::int32_t type;
                      int code;
                  };
                  // The node has types 0 to 13, so 14 is the first one outside.
                  const std::int32_t outside[1] = {14};
                  const std::int32_t negative[1] = {-1};
                  // Each row spoils one argument and keeps the others valid. Handles 8 and -1 are
                  // out of range and give a bad-argument code, while 5 is in range but was not
                  // opened and gives a different one.
                  const Case writes[] = {
                      {"handle 8", 8, msg, 8, 0, kBqsErrBadArg},
                      {"handle -1", -1, msg, 8, 0, kBqsErrBadArg},
                      {"null message", q, nullptr, 8, 0, kBqsErrBadArg},
                      {"shorter than its type", q, msg, 3, 0, kBqsErrBadArg},
                      {"type beyond the events", q, outside, 4, 0, kBqsErrBadArg},
                      {"negative type", q, negative, 4, 0, kBqsErrBadArg},
                      {"handle not open", 5, msg, 8, 0, kBqsErrNotOpen},
                  };
                  for (const Case& c : writes) {
                      EXPECT_EQ(T_QueWrite(c.handle, c.data, c.length), -1) << c.what;
                      EXPECT_EQ(LastCode(), c.code) << c.what;
                  }
                  std::int32_t buffer[4];
                  const Case reads[] = {
                      {"buffer below 4 bytes", q, buffer, 3, kAppType, kBqsErrBadArg},
                      {"null buffer", q, nullptr, 16, kAppType, kBqsErrBadArg},
                      {"type beyond the events", q, buffer, 16, 14, kBqsErrBadArg},
                      {"negative type", q, buffer, 16, -1, kBqsErrBadArg},
                      {"handle not open", 5, buffer, 16, kAppType, kBqsErrNotOpen},
                  };
                  for (const Case& c : reads) {
                      // The cast is needed because the shared struct holds a pointer to const for
                      // the writes. The rows here point at the writable buffer or at null, so no
                      // const object is written through it.
                      EXPECT_EQ(T_QueRead(c.handle, const_cast<void*>(c.data), c.length, c.type, 0), -1)
                          << c.what;
                      EXPECT_EQ(LastCode(), c.code) << c.what;
                  }
                  // None of the refused writes left a message behind.
                  EXPECT_EQ(Queue(q).CurMsgs, 0);
                  EXPECT_EQ(T_QueClose(9), -1);
                  EXPECT_EQ(LastCode(), kBqsErrBadArg);
                  EXPECT_EQ(T_QueClose(5), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNotOpen);
              }),
              0);
}

// Which writes wake their reader: the trace shows the decision.
TEST_F(Bqs, WakeUpRule) {
    // One write and the trace text it must leave. A polled session is spared the wake-up for
    // commands 28 and 21 when the time-out is zero or more; a negative time-out, command 0 or the
    // application's type brings the wake-up back.
    struct Case {
        std::int32_t type;
        std::int32_t command;
        std::int32_t timeout;
        int length;
        const char* trace;
    };
    const Case cases[] = {
        // Requests wake the kernel's loop, which watches their event.
        {kQueMtypeRequest, 0, 120, 88, "wake up Type[1] Command[0] timeout[120]"},
        {kSessionType, 28, 5, 88, "no wake-up for a polled session, Type[12] Command[28] timeout[5]"},
        {kSessionType, 21, 0, 88, "no wake-up for a polled session, Type[12] Command[21] timeout[0]"},
        {kSessionType, 28, -100, 88, "wake up Type[12] Command[28] timeout[-100]"},
        {kSessionType, 0, 5, 88, "wake up Type[12] Command[0] timeout[5]"},
        {kAppType, 28, 5, 88, "wake up Type[11] Command[28] timeout[5]"},
        // Too short to carry a command: it wakes.
        {kSessionType, 28, 5, 60, "wake up Type[12] Command[-1] timeout[0]"},
    };
    EXPECT_EQ(RunChild([&] {
                  // The kernel's id is used because the decision is read from the trace, which the
                  // default id does not keep.
                  Attach(kPrgKernel);
                  for (const Case& c : cases) {
                      APP_QUE r = Record(c.type, c.type, c.command, c.timeout);
                      // The length comes from the case and not from the record. With 60 of the 88
                      // bytes the command and time-out set in the record are not used, and the
                      // trace shows -1 and 0 in their place.
                      ASSERT_EQ(T_QueWrite(View().QAUX, &r, c.length), 0) << LastCode();
                  }
              }),
              0);
    // The log is read after RunChild has returned, when the child has finished writing it.
    const std::string trace = dir_.DbgLogText("zord.dbg");
    for (const Case& c : cases)
        EXPECT_NE(trace.find(std::string("T_QueWrite: ") + c.trace), std::string::npos) << c.trace;
}

// A writer's wake-ups wait for the end of its WakeBatch, one per reader
// however often it was written to: a sleeping reader sees nothing of the
// batch's messages until the batch ends, and then all of them.
TEST_F(Bqs, AWakeBatchWakesEachReaderOnceAtItsEnd) {
    nodefix::Gate attached;
    const pid_t reader = StartChild([&] {
        Attach();
        attached.Post();
        APP_QUE got{};
        // This read sleeps until the batch ends. The next one uses time-out 0, so it succeeds only
        // if the second message was already in the queue when the first wake-up came.
        ASSERT_EQ(T_QueRead(View().QIN, &got, sizeof got, kAppType, 60), 88) << LastCode();
        EXPECT_EQ(got.QueryTime, 1);
        ASSERT_EQ(T_QueRead(View().QIN, &got, sizeof got, kAppType, 0), 88) << LastCode();
        EXPECT_EQ(got.QueryTime, 2);
    });
    ASSERT_TRUE(attached.Wait());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it fall asleep
    // These two gates hold the writer inside its batch: written tells the parent that the messages
    // are in the queue, and end lets the writer leave the scope. Between them the parent can check
    // that the reader still sleeps.
    nodefix::Gate written;
    nodefix::Gate end;
    const pid_t writer = StartChild([&] {
        Attach();
        {
            // T_QueWrite is not handed the batch; the writes made while it is in scope are held
            // back for it. The wake-ups go out when the closing brace destroys it, so the wait on
            // the end gate must stay inside the braces.
            WakeBatch batch;
            for (std::int32_t n : {1, 2}) {
                APP_QUE answer = Record(kAppType, kAppType, 20, 0);
                answer.QueryTime = n;
                ASSERT_EQ(T_QueWrite(View().QIN, &answer, sizeof answer), 0) << LastCode();
            }
            // A message of another type has another reader. Three messages have now been written,
            // two for the application's type and one for the session's, and so two wake-ups are
            // pending.
            APP_QUE other = Record(kSessionType, kSessionType, 0, 0);
            ASSERT_EQ(T_QueWrite(View().QIN, &other, sizeof other), 0) << LastCode();
            EXPECT_EQ(batch.pending(), 2u);
            written.Post();
            ASSERT_TRUE(end.Wait());
        }
        // A fresh batch starts empty, so the finished one left nothing behind.
        EXPECT_EQ(WakeBatch().pending(), 0u);
    });
    ASSERT_TRUE(written.Wait());
    // Gives a wake-up sent too early time to show: the reader would take both messages and exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running and does not reap it, so
    // WaitChild can collect the same child later.
    EXPECT_EQ(waitpid(reader, &status, WNOHANG), 0) << "woken before the batch ended";
    end.Post();
    EXPECT_EQ(WaitChild(writer, std::chrono::seconds(20)), 0);
    EXPECT_EQ(WaitChild(reader, std::chrono::seconds(20)), 0);
}

// Nodes whose instance holds few records, and queues without limits.
class BqsFewRecords : public Bqs {
protected:
    // Runs before SetUp creates the node, so the small pools are in force from the start. Without
    // a queue limit, a refused write comes from the instance's pools.
    BqsFewRecords() {
        shape_.bqs = {4, 3, 4, 12};  // 4 types, 3 messages, 4 units
        shape_.queLimit = 0;
    }
};

class BqsFewTypes : public Bqs {
protected:
    // Messages and units outnumber the types here, so the type records are what runs out first.
    BqsFewTypes() {
        shape_.bqs = {4, 8, 8, 12};  // 4 types, 8 messages, 8 units
        shape_.queLimit = 0;
    }
};

TEST_F(BqsFewRecords, ExhaustedRecordsFailWithCode2UntilAReadMakesRoom) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QAUX;
                  const auto two = Message(kAppType, 1024);  // 2 units
                  ASSERT_EQ(T_QueWrite(q, two.data(), 1024), 0);
                  // 1100 bytes are 512 + 512 + 76. Two of the four units are taken, so the write
                  // is refused with the log line "2 < 3", and all its units must be available
                  // before any is taken.
                  const auto three = Message(kAppType, 1100);  // 3 units
                  EXPECT_EQ(T_QueWrite(q, three.data(), 1100), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);
                  // Unchanged by the failed write.
                  EXPECT_EQ(Queue(q).CurMsgs, 1);
                  EXPECT_EQ(Queue(q).CurUnits, 2);
                  EXPECT_EQ(Instance().FreeUnit.Num, 2);
                  EXPECT_EQ(Instance().FreeMsg.Num, 2);

                  std::vector<std::byte> back(2000);
                  ASSERT_EQ(T_QueRead(q, back.data(), 2000, kAppType, 0), 1024);
                  EXPECT_EQ(T_QueWrite(q, three.data(), 1100), 0) << LastCode();

                  // Messages: 3 in the pool, one taken.
                  const std::int32_t small[1] = {kAppType};
                  EXPECT_EQ(T_QueWrite(View().QIN, small, 4), 0);
                  EXPECT_EQ(T_QueWrite(View().QIN, small, 4), -1);  // units: 3 + 1 of 4 used
                  // This frees three units and one message record, which leaves one small message
                  // on QIN. Two more fit, making three messages in three units, and the next write
                  // then fails for want of a message record while one unit is still free.
                  ASSERT_EQ(T_QueRead(q, back.data(), 2000, kAppType, 0), 1100);
                  EXPECT_EQ(T_QueWrite(View().QIN, small, 4), 0);
                  EXPECT_EQ(T_QueWrite(View().QIN, small, 4), 0);
                  EXPECT_EQ(T_QueWrite(View().QIN, small, 4), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);
              }),
              0);
    // Each refusal names the pool that ran short, so the three lines tell apart failures that
    // share one return code: too few units, no unit at all, and no message record.
    const std::string log = dir_.SysLogText();
    EXPECT_NE(log.find("T_QueWrite: data unit resource is not enough, 2 < 3."), std::string::npos) << log;
    EXPECT_NE(log.find("T_QueWrite: data unit resource is not enough, 0 < 1."), std::string::npos) << log;
    EXPECT_NE(log.find("T_QueWrite: message resource is not enough, 0 < 1."), std::string::npos) << log;
}

TEST_F(BqsFewTypes, TypeRecordsAreSharedByTheThreeQueues) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  // Three types on QAUX take three of the four type records, and the request on
                  // QOUT takes the last. QIN is still empty, yet its first message is refused,
                  // because the records belong to the instance and not to a queue.
                  for (std::int32_t type : {10, 11, 12}) {
                      const std::int32_t m[1] = {type};
                      ASSERT_EQ(T_QueWrite(View().QAUX, m, 4), 0) << type;
                  }
                  const std::int32_t request[1] = {kQueMtypeRequest};
                  ASSERT_EQ(T_QueWrite(View().QOUT, request, 4), 0);  // the fourth type record
                  const std::int32_t more[1] = {13};
                  EXPECT_EQ(T_QueWrite(View().QIN, more, 4), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);
                  EXPECT_EQ(Queue(View().QIN).CurTypes, 0);
                  // A second message of a type that has a record needs none.
                  EXPECT_EQ(T_QueWrite(View().QOUT, request, 4), 0) << LastCode();
                  std::int32_t back[1];
                  // This was the sole message of type 10, so reading it gives the type record
                  // back. The record freed on QAUX is then used for type 13 on QIN.
                  ASSERT_EQ(T_QueRead(View().QAUX, back, 4, 10, 0), 4);
                  EXPECT_EQ(T_QueWrite(View().QIN, more, 4), 0) << LastCode();
              }),
              0);
    EXPECT_NE(dir_.SysLogText().find("T_QueWrite: msg type  resource is not enough!"), std::string::npos);
}

// The queue's own limits bound it below what the instance could give.
TEST_F(Bqs, QueueLimitsBoundTheQueue) {
    EXPECT_EQ(RunChild([] {
                  Attach();
                  const int q = View().QIN;
                  // 512 * 19 bytes fill 19 units exactly and leave one under the queue's limit.
                  // The next message has 600 bytes and needs two, which gives the "1 < 2" in the
                  // log. The same message fits on QAUX, so it was the limit and not the pool that
                  // refused it.
                  const auto big = Message(kAppType, 512 * 19);  // 19 of its 20 units
                  ASSERT_EQ(T_QueWrite(q, big.data(), 512 * 19), 0);
                  const auto two = Message(kAppType, 600);
                  EXPECT_EQ(T_QueWrite(q, two.data(), 600), -1);
                  EXPECT_EQ(LastCode(), kBqsErrNoRecords);
                  // Another queue of the same instance still has room.
                  EXPECT_EQ(T_QueWrite(View().QAUX, two.data(), 600), 0);
              }),
              0);
    EXPECT_NE(dir_.SysLogText().find("T_QueWrite: data unit resource is not enough, 1 < 2."),
              std::string::npos);
}

}  // namespace
