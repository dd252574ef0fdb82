// Gets that select by name, id or correlation id on a node started by `zor`:
// each finds the first match in queue order, before and after a restart; a
// waiting getter is served by the message it selects and by no other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "e2e_node.h"
#include "zor/zor_test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace e2e;

using Select = NodeTest;

// Filled by the process that puts and read by a later one after the restart, so the test holds it
// in Shared. Index i is the i-th message put.
struct Ids {
    ZORMSG_ID id[6];
};

// Gets from DISKQ by the fields of `select` (only QueName added): the body,
// or "-" and the error number when nothing came.
std::string GetBy(ZOR_ID& id, ZORMSG_INFO select, int timeout = 0) {
    std::snprintf(select.QueName, sizeof select.QueName, "DISKQ");
    char* content = nullptr;
    // The minus sign keeps a failure apart from a body, since the bodies put here start with a
    // letter: error 41 comes back as "-41".
    if (zor_getmsg(&id, &select, &content, timeout) != 0) return "-" + std::to_string(id.zorerrno);
    return std::string(content, static_cast<size_t>(select.MsgLen));
}

ZORMSG_INFO ByName(const char* name) {
    // Every other field stays zero, so the name is the only criterion set.
    ZORMSG_INFO select{};
    std::snprintf(select.MsgName, sizeof select.MsgName, "%s", name);
    return select;
}

ZORMSG_INFO ByCorr(const ZORMSG_ID& corr) {
    ZORMSG_INFO select{};
    select.CorrMsgId = corr;
    return select;
}

ZORMSG_INFO ById(const ZORMSG_ID& msgId) {
    ZORMSG_INFO select{};
    select.MsgId = msgId;
    return select;
}

// The queue starts as A0 B1 A2 C3 B4 A5, with A2 and B4 correlated to A0. The first three gets
// take B1, C3 and A2, leaving A0 B4 A5 for the node to bring back in the same order.
TEST_F(Select, GetsFindTheFirstMatchBeforeAndAfterARestart) {
    Shared<Ids> ids;
    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  // name, correlated to the first message or not
                  const std::pair<const char*, bool> puts[] = {{"A", false}, {"B", false}, {"A", true},
                                                               {"C", false}, {"B", true},  {"A", false}};
                  for (int i = 0; i < 6; ++i) {
                      std::string body = std::string(puts[i].first) + std::to_string(i);
                      ZORMSG_INFO info = Attributes("DISKQ", puts[i].first, BUF_MSG, body.size());
                      // Needs the id stored in the first round of the loop, so the first entry of
                      // puts must stay uncorrelated.
                      if (puts[i].second) info.CorrMsgId = ids->id[0];
                      ASSERT_EQ(zor_putmsg(&id, &info, body.data(), 120), 0) << id.zorerrno;
                      ids->id[i] = info.MsgId;
                  }
                  EXPECT_EQ(GetBy(id, ByName("B")), "B1");
                  EXPECT_EQ(GetBy(id, ById(ids->id[3])), "C3");
                  EXPECT_EQ(GetBy(id, ByCorr(ids->id[0])), "A2");
              }),
              0)
        << node_.SysLogText();

    StopNode();
    const zortest::RunResult again = zortest::RunProgram(node_.root(), kZor, {});
    ASSERT_EQ(again.exitCode, 0) << again.out << node_.SysLogText();
    // The node was started here directly, so the fixture's flag is set by hand before the StopNode
    // below.
    started_ = true;

    ASSERT_EQ(RunApp([&](ZOR_ID& id) {
                  EXPECT_EQ(GetBy(id, ByCorr(ids->id[0])), "B4");
                  EXPECT_EQ(GetBy(id, ById(ids->id[5])), "A5");
                  // B1 went before the restart and B4 two gets earlier, so no B is left although
                  // A0 still is.
                  EXPECT_EQ(GetBy(id, ByName("B"), -100), "-41");
                  EXPECT_EQ(GetBy(id, ByName("A")), "A0");
              }),
              0)
        << node_.SysLogText();
    // Six puts and six successful gets: a message left here would be one the restart brought back
    // after it was taken.
    EXPECT_TRUE(Drain("DISKQ").empty());
    StopNode();
}

TEST_F(Select, AWaitingGetterIsServedOnlyByTheMessageItSelects) {
    const pid_t waiter = nodefix::StartChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        EXPECT_EQ(GetBy(id, ByName("wanted"), 60), "W");
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
    });
    // Without this wait the put could come first, and the get would find its message in the queue
    // instead of being served while waiting.
    ASSERT_TRUE(WaitFor([] { return WaitingGetters("DISKQ") == 1; }, 30s));
    ASSERT_EQ(RunApp([](ZOR_ID& id) {
                  // The unwanted message goes first, so a getter served by whatever arrives would
                  // return "O" and fail the child's check.
                  for (const auto& [name, body] : {std::pair{"other", "O"}, std::pair{"wanted", "W"}}) {
                      std::string text = body;
                      ZORMSG_INFO info = Attributes("DISKQ", name, BUF_MSG, text.size());
                      ASSERT_EQ(zor_putmsg(&id, &info, text.data(), 120), 0) << id.zorerrno;
                  }
              }),
              0);
    EXPECT_EQ(nodefix::WaitChild(waiter), 0) << node_.SysLogText();
    EXPECT_EQ(WaitingGetters("DISKQ"), 0);
    const auto left = Drain("DISKQ");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].second, "O");
    StopNode();
}

}  // namespace
