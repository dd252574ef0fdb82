// The transaction report and its clear action: an application's open
// transaction shows with its put, and the clear rolls it back.
#include <gtest/gtest.h>

#include <cstdio>

#include "agent_node.h"

namespace agenttest {
namespace {

// The rows of F: frames led by '1' up to the lone newline.
std::vector<std::vector<std::string>> TransRows(station::Station& s, const std::string& body) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(s.SendFrame(body));
    // The size test comes before line[0] and ends the loop on the lone newline (size 1) as well as
    // on the empty string ReadLine gives when no line came.
    for (std::string line = s.ReadLine(); line.size() > 1 && line[0] == '1'; line = s.ReadLine()) {
        // For "1a~b;" plus its newline, substr(1) drops the flag and SplitRows drops the tail
        // after ';', so the row kept is {a, b}.
        const auto split = station::SplitRows(std::string_view(line).substr(1));
        if (!split.empty()) rows.push_back(split[0]);
    }
    return rows;
}

class AgentTrans : public AgentNode {};

TEST_F(AgentTrans, ClearRollsBackAnOpenTransaction) {
    // The body given to RunApp captures these two by value and opens its own Station with them, so
    // it touches no member of the fixture.
    const int port = port_;
    const std::string secret = Secret();
    ASSERT_EQ(RunApp([port, secret](ZOR_ID& id) {
                  ASSERT_EQ(zor_begin(&id), 0) << id.zorerrno;
                  ZORMSG_INFO info{};
                  info.MsgType = BUF_MSG;
                  std::snprintf(info.QueName, sizeof info.QueName, "RQA");
                  std::snprintf(info.MsgName, sizeof info.MsgName, "intx");
                  info.PriorNo = 4;
                  info.Expiry = -1;
                  char body[] = "payload";
                  info.MsgLen = sizeof body;
                  ASSERT_EQ(zor_putmsg(&id, &info, body, 10), 0) << id.zorerrno;

                  station::Station s;
                  ASSERT_TRUE(s.Connect(port));
                  ASSERT_TRUE(s.Authenticate(secret));
                  const auto held = s.Ask("C");
                  ASSERT_TRUE(held);
                  // The uncommitted put counts in the last field, while the third, which counts
                  // ready messages, stays 0.
                  EXPECT_EQ(held->Rows.at(0), (std::vector<std::string>{"RQA", "0", "0", "1"}));
                  const auto rows = TransRows(s, "F");
                  ASSERT_EQ(rows.size(), 1u);
                  ASSERT_GE(rows[0].size(), 4u);
                  EXPECT_EQ(rows[0][3], "intx");
                  // Field 0 of the F row identifies the transaction and goes back as the last
                  // field of the clear command below.
                  const std::string slot = rows[0][0];

                  // This was the only open transaction, so the report that answers the clear has
                  // no frames, just the lone newline.
                  EXPECT_TRUE(TransRows(s, "FV;32 x 0 0 0 0 0 0 x " + slot).empty());
                  const auto after = s.Ask("C");
                  ASSERT_TRUE(after);
                  EXPECT_EQ(after->Rows.at(0), (std::vector<std::string>{"RQA", "0", "0", "0"}));
                  zor_commit(&id);  // the transaction is gone: whatever the answer, nothing is put
              }),
              0);
    // A second look after RunApp has returned: had the commit put the message after all, the third
    // field would be 1 here.
    station::Station s = Connected();
    const auto queues = s.Ask("C");
    ASSERT_TRUE(queues);
    EXPECT_EQ(queues->Rows.at(0), (std::vector<std::string>{"RQA", "0", "0", "0"}));
}

}  // namespace
}  // namespace agenttest
