// Calls that cannot be served, made from C against a running node: each is
// refused with the argument error and leaves the queue as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/api_edges.h"
#include "node/attach.h"
#include "node/bqs.h"
#include "node/prgtbl.h"
#include "node/running_node.h"
#include "node/segments.h"
#include "public/lists.h"

namespace {

using namespace apitest;

TEST(ApiEdgesNode, CallsThatCannotBeServedAreRefusedAndTakeNothing) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        for (const char* queue : {"LOCALQ", "DISKQ"}) {
            SCOPED_TRACE(queue);
            const std::string body(700, 'b');
            ZORMSG_INFO info = Message(queue, "kept", body);
            ASSERT_EQ(zor_putmsg(&id, &info, const_cast<char*>(body.data()), 120), 0) << id.zorerrno;

            ApiEdgeResult results[32];
            const int n = RunApiEdgeCases(&id, queue, results, 32);
            ASSERT_LE(n, 32);
            for (int k = 0; k < n; ++k) {
                EXPECT_EQ(results[k].result, -1) << results[k].call;
                EXPECT_EQ(results[k].error, ZORE_ARG) << results[k].call;
            }
            // Nothing taken, nothing stored: the one message, whole.
            EXPECT_EQ(zor_getrcvqstat(&id, queue, -1), 1) << "a refused call changed the queue";
            ZORMSG_INFO got{};
            EXPECT_EQ(GetBody(id, queue, &got, 0), body);
            EXPECT_STREQ(got.MsgName, "kept");
        }
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

// An answer whose reader is gone stays on QAUX for good unless someone
// drops it: the monitor drops the answers addressed to free registration
// rows, and leaves a live login's alone.
TEST(ApiEdgesNode, AnswersLeftForFreeRowsAreSweptAndLiveOnesKept) {
    RunningNode node;
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        const ApiShmView& api = View().Api;
        int freeRow = -1;
        for (int k = 0; k < api.Head->ProcessNum + api.Head->ZcliProcNum; ++k)
            if (api.AllPrgRgs[k].PID == -1) freeRow = k;
        ASSERT_GE(freeRow, 0);
        for (const int row : {freeRow, static_cast<int>(id.rgsLoc)}) {
            APP_QUE answer{};
            answer.mtype = row + kRgsTypeBase;
            answer.RgsLoc = row;
            answer.Command = 22;
            answer.bufHead = answer.bufTail = -2;
            ASSERT_EQ(T_QueWrite(View().QAUX, &answer, sizeof answer), 0);
        }
        const auto waiting = [] {
            BqsQue state{};
            return T_QueState(View().QAUX, &state) == 0 ? state.CurMsgs : -1;
        };
        ASSERT_EQ(waiting(), 2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waiting() == 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(waiting(), 1) << "the answer of the free row was not swept";
        APP_QUE left{};
        EXPECT_GT(T_QueRead(View().QAUX, &left, sizeof left, static_cast<int>(id.rgsLoc) + kRgsTypeBase, 0), 0)
            << "the live login's answer was swept";
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
