// Queries against a running node: the local node, its up and down nodes,
// lines, send queues, queue statistics and the managed get pair. One node
// only: the line to its up node never comes up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "api/zorapi.h"
#include "api_node.h"
#include "node/running_node.h"

namespace {

using namespace apitest;

// Checks the query calls against a node configured with one up node, one down node and one send
// queue. QueryConfig adds these to the common configuration, Names turns a list call into a
// comparable string, and Put stores the messages that the statistics count. The test asks for
// names and lines first, then fills both queues, because the expected counts rest on exactly those
// puts; the managed get comes last, since it takes a message away.
std::string QueryConfig() {
    std::string config = kNodeConfig;
    const std::string recv = "[RecvQueue]\n";
    // The new sections go in front of the receive queues, whose header is put back at the end.
    // Were the header missing from kNodeConfig, find would give npos and replace would throw.
    config.replace(config.find(recv), recv.size(),
                   "[UpNode]\n[UpNodeRecord]\nUpName = PEER\nNodeIP = 127.0.0.1\nConnPort = 1\n"
                   "[DownNode]\n[DownNodeRecord]\nDownName = DN\nDownPassword = hash\n"
                   "[SendQueue]\n[SendQueueRecord]\nQueSndName = TOPEER\nQueDestNode = PEER\nQueRcvName = LOCALQ\n"
                   "[PriorRecord]\nPriorNo = 4\nPriorSndBlkNum = 3\n" +
                       recv);
    return config;
}

// The text of a name list call, freed; "<n>" for its result when it has none.
std::string Names(const std::function<int(char**)>& call) {
    // Starts as null so that a call which sets no list can be told from one that does.
    char* text = nullptr;
    const int count = call(&text);
    if (count <= 0 || text == nullptr) return "<" + std::to_string(count) + ">";
    // Copied before the free, since the list's memory is gone after zor_freeBuf. One up node PEER
    // comes out as "1:PEER,".
    std::string names = text;
    EXPECT_EQ(zor_freeBuf(&text), 0);
    return std::to_string(count) + ":" + names;
}

int Put(ZOR_ID& id, const char* queue, const char* body) {
    ZORMSG_INFO info = Message(queue, "q", body);
    return zor_putmsg(&id, &info, const_cast<char*>(body), 120);
}

TEST(ApiQueries, TheLiveTablesOfOneNode) {
    RunningNode node(QueryConfig());
    ASSERT_TRUE(node.started()) << node.SysLog();
    InChild([&] {
        EXPECT_EQ(zor_chksys(), 0);
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        char name[21] = {};
        EXPECT_EQ(zor_getlocalnode(&id, name), 0);
        EXPECT_STREQ(name, "LOCAL");

        EXPECT_EQ(Names([&](char** t) { return zor_getUpNodeNames(&id, t); }), "1:PEER,");
        EXPECT_EQ(Names([&](char** t) { return zor_getDnNodeNames(&id, t); }), "1:DN,");
        EXPECT_EQ(Names([&](char** t) { return zor_getSndQNames(&id, "PEER", t); }), "1:TOPEER,");
        char* text = nullptr;
        // DN is a known node without a send queue: the result is 0, not an error, and no list is
        // handed out, so there is nothing to free.
        EXPECT_EQ(zor_getSndQNames(&id, "DN", &text), 0);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(zor_freeBuf(&text), -1);

        struct LineCase {
            int (*call)(ZOR_ID*, const char*);
            const char* node;
            int error;
        };
        // Neither lambda captures anything, which lets both convert to the plain function pointer
        // in LineCase.
        const auto testline = [](ZOR_ID* i, const char* n) { return zor_testline(i, n); };
        const auto getip = [](ZOR_ID* i, const char* n) {
            char ip[16];
            return zor_getIP(i, n, ip);
        };
        // PEER gives 42 to the line test but 38 to the address query, the code an unknown name
        // gets from the line test; DN, the down node, gives 42 there.
        for (const LineCase& c : {LineCase{testline, "PEER", 42}, LineCase{testline, "NOPE", 38},
                                  LineCase{getip, "DN", 42}, LineCase{getip, "PEER", 38}}) {
            EXPECT_EQ(c.call(&id, c.node), -1) << c.node;
            EXPECT_EQ(id.zorerrno, c.error) << c.node;
        }
        EXPECT_EQ(zor_getTopic(&id, "none"), 0);

        // Statistics: two messages wait in the send queue, three are ready to get.
        for (int k = 0; k < 2; ++k) ASSERT_EQ(Put(id, "TOPEER", "away"), 0) << id.zorerrno;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Put(id, "LOCALQ", "here"), 0);
        struct StatCase {
            int result;
            int error;
        };
        // The error number is compared only for negative results, so the rows that expect a count
        // carry an unused 0.
        const auto expect = [&](int result, StatCase want, const char* what) {
            EXPECT_EQ(result, want.result) << what;
            if (want.result < 0) {
                EXPECT_EQ(id.zorerrno, want.error) << what;
            }
        };
        expect(zor_getsndqstat(&id, "TOPEER", -1, -1), {2, 0}, "all");
        // Priority 4 is the one the configuration defines for TOPEER, so both messages are
        // counted; 9 below has no record and is refused.
        expect(zor_getsndqstat(&id, "TOPEER", 4, 0), {2, 0}, "waiting at 4");
        expect(zor_getsndqstat(&id, "TOPEER", -1, 1), {0, 0}, "sending");
        expect(zor_getsndqstat(&id, "TOPEER", 9, 0), {-1, 43}, "undefined priority");
        expect(zor_getsndqstat(&id, "TOPEER", -1, 2), {-1, 44}, "stat 2");
        expect(zor_getsndqstat(&id, "NOQ", -1, 0), {-1, 32}, "unknown");
        expect(zor_getrcvqstat(&id, "LOCALQ", 1), {3, 0}, "ready");
        expect(zor_getrcvqstat(&id, "LOCALQ", 0), {0, 0}, "receiving");
        // With -1 both states are added up: 3 ready and 0 receiving give 3.
        expect(zor_getrcvqstat(&id, "LOCALQ", -1), {3, 0}, "both");
        expect(zor_getrcvqstat(&id, "NOQ", 0), {-1, 32}, "unknown");

        // The managed pair copies what was delivered, whatever the record says.
        ZORMSG_INFO info{};
        std::strcpy(info.QueName, "LOCALQ");
        ASSERT_EQ(zor_getmsg_csharp(&id, &info, 0), 0);
        // Far more than the 8 bytes of copy: a length taken from the record would overrun it,
        // while the delivered text has 4.
        info.MsgLen = 1000;
        // Zeroed, so the 4 bytes of "here" are followed by a terminator for the string comparison.
        char copy[8] = {};
        EXPECT_EQ(zor_getmsgct_csharp(&id, &info, copy, 0), 0);
        EXPECT_STREQ(copy, "here");
        EXPECT_EQ(zor_logout(&id), 0);
    });
}

}  // namespace
