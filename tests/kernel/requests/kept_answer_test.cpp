// An answer that finds its queue full (answers another reader leaves
// unread) reaches its reader at the kernel's tick once the queue has room,
// once, and never before that reader's older answers. Readers that are gone
// by then get nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "kernel/kernel_node_fixture.h"
#include "kernel/process/kernel_clock.h"
#include "kernel/process/zord.h"
#include "requests_test_util.h"

// Its own namespace: the test files of a program compile together.
namespace kerneltest::kept_answer {
namespace {

constexpr int kReader = 0;
constexpr int kOther = 2;
constexpr int kSleeper = 1;  // a reader that does not read its answers

int TypeOf(int slot) { return slot + kRgsTypeBase; }

// Fills a queue with answers for the sleeper until it takes no more.
int Fill(int handle) {
    APP_QUE filler = MakeBare(kAnsGetNoMsg, kSleeper, 0);
    filler.mtype = filler.rtype;
    int written = 0;
    while (T_QueWrite(handle, &filler, sizeof filler) == 0) ++written;
    return written;
}

void DrainSleeper(int handle) {
    while (TakeAnswer(handle, TypeOf(kSleeper)).Command != -1) {
    }
}

// The kernel's timer on a clock that moves a whole period per call.
void Tick() {
    static std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
    now += std::max(View().Krnl.Ctrl->Sys.TimeV, 1);
    SetKernelClock([](std::int32_t* t) {
        *t = now;
        return true;
    });
    DoTimer();
}

APP_QUE Stamped(APP_QUE request, std::int32_t stamp) {
    request.QueryTime = stamp;
    return request;
}

APP_QUE UnknownGet(int slot = kReader) { return MakeGet("NOSUCHQ", ZORMSG_INFO{}, 0, slot); }

APP_QUE Put(int slot = kReader) {
    ZORMSG_INFO info = MakeInfo(kRcvDisk, "m");
    return MakePut(info, "body", slot);
}

int Qin() { return View().QIN; }
int Qaux() { return View().QAUX; }

struct KeptCase {
    const char* what;
    int (*queue)();
    std::function<APP_QUE()> request;
    std::int32_t code;
    int stored;  // messages ready in the disk queue afterwards
};

TEST(KeptAnswer, AnAnswerThatFindsItsQueueFullReachesItsReaderOnceAtTheTickAfterTheQueueHasRoom) {
    const KeptCase cases[] = {
        {"get of an unknown queue", Qin, [] { return UnknownGet(); }, kAnsQueUnknown, 0},
        {"put", Qaux, [] { return Put(); }, kAnsPutOk, 1},
        {"delete in an unknown queue", Qaux, [] { return MakeDel("NOSUCHQ", nullptr, kReader); },
         kAnsQueUnknown, 0},
        {"commit", Qaux, [] { return MakeBare(AQCMD_COMMIT, kReader); }, kAnsCommitOk, 0},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(c.what);
        KernelNode node;
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.Run([&] {
            Register(kReader);
            const int queue = c.queue();
            ASSERT_GT(Fill(queue), 0);
            Serve(Stamped(c.request(), 4711));
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).Command, -1);
            Tick();
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).Command, -1);

            DrainSleeper(queue);
            Tick();
            const APP_QUE answer = TakeAnswer(queue, TypeOf(kReader));
            EXPECT_EQ(answer.Command, c.code);
            EXPECT_EQ(answer.QueryTime, 4711);
            Tick();
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).Command, -1);
            EXPECT_EQ(ReadyCount(kRcvDiskIdx), c.stored);
        }), 0) << node.SysLog();
    }
}

TEST(KeptAnswer, AReadersNewerAnswerWaitsBehindItsKeptOne) {
    struct OrderCase {
        const char* what;
        int (*queue)();
        std::function<APP_QUE()> first;
        std::function<APP_QUE()> second;
        std::int32_t secondCode;
    };
    const OrderCase cases[] = {
        {"put behind put", Qaux, [] { return Put(); }, [] { return Put(); }, kAnsPutOk},
        // The delivery is not written behind the kept answer: its reader
        // waits as a getter, served at the same tick after it.
        {"delivery behind an unknown queue", Qin, [] { return UnknownGet(); },
         [] { return MakeGet(kRcvDisk, ZORMSG_INFO{}, 0, kReader); }, kAnsGetOk},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        KernelNode node;
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.Run([&] {
            Register(kReader);
            ASSERT_EQ(PutMsg(kRcvDisk, "ready", "body", kOther), kAnsPutOk);
            const int queue = c.queue();
            ASSERT_GT(Fill(queue), 0);
            Serve(Stamped(c.first(), 1));
            DrainSleeper(queue);
            // The queue has room now, but the older answer goes first.
            Serve(Stamped(c.second(), 2));
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).Command, -1);

            Tick();
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).QueryTime, 1);
            const APP_QUE second = TakeAnswer(queue, TypeOf(kReader));
            EXPECT_EQ(second.QueryTime, 2);
            EXPECT_EQ(second.Command, c.secondCode);
            if (second.Command == kAnsGetOk) {
                EXPECT_EQ(ReadAnswer(second), "body");
                Serve(NameHandedOut(AQCMD_TAKEN, second));
            }
            Tick();
            EXPECT_EQ(TakeAnswer(queue, TypeOf(kReader)).Command, -1);
        }), 0) << node.SysLog();
    }
}

TEST(KeptAnswer, AnswersOfAReaderThatIsGoneAreDroppedAndTheOthersWritten) {
    struct GoneCase {
        const char* what;
        void (*leave)(PrgRgsRow& row);
    };
    const GoneCase cases[] = {
        {"row freed", [](PrgRgsRow& row) { row.PID = -1; }},
        {"row taken by another login", [](PrgRgsRow& row) { ++row.LoginTime; }},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.what);
        KernelNode node;
        ASSERT_TRUE(node.ok());
        EXPECT_EQ(node.Run([&] {
            Register(kReader);
            Register(kOther);
            ASSERT_GT(Fill(Qin()), 0);
            Serve(Stamped(UnknownGet(kOther), 1));
            Serve(Stamped(UnknownGet(kReader), 2));
            c.leave(View().Api.AllPrgRgs[kOther]);
            DrainSleeper(Qin());
            Tick();
            EXPECT_EQ(TakeAnswer(Qin(), TypeOf(kReader)).QueryTime, 2);
            EXPECT_EQ(TakeAnswer(Qin(), TypeOf(kOther)).Command, -1);
            Register(kOther);
            Tick();
            EXPECT_EQ(TakeAnswer(Qin(), TypeOf(kOther)).Command, -1);
        }), 0) << node.SysLog();
        EXPECT_NE(node.SysLog().find("its reader is gone"), std::string::npos);
    }
}

// The store is bounded: an answer beyond it is lost as before, the kept
// ones go out in order.
TEST(KeptAnswer, AnswersBeyondTheStoreAreLostAndTheKeptOnesArriveInOrder) {
    KernelNode node;
    ASSERT_TRUE(node.ok());
    EXPECT_EQ(node.Run([&] {
        Register(kReader);
        ASSERT_GT(Fill(Qin()), 0);
        constexpr int kSent = 300;
        for (int i = 1; i <= kSent; ++i) Serve(Stamped(UnknownGet(), i));
        DrainSleeper(Qin());
        std::vector<std::int32_t> stamps;
        for (int ticks = 0; ticks < kSent; ++ticks) {
            Tick();
            const std::size_t before = stamps.size();
            for (APP_QUE a = TakeAnswer(Qin(), TypeOf(kReader)); a.Command != -1;
                 a = TakeAnswer(Qin(), TypeOf(kReader)))
                stamps.push_back(a.QueryTime);
            if (stamps.size() == before) break;
        }
        ASSERT_GT(stamps.size(), 1u);
        ASSERT_LT(stamps.size(), static_cast<std::size_t>(kSent));
        for (std::size_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(stamps[i], static_cast<int>(i) + 1);
    }), 0) << node.SysLog();
    EXPECT_NE(node.SysLog().find("krnl snd Ans for getmsg to API fail!"), std::string::npos);
}

}  // namespace
}  // namespace kerneltest::kept_answer
