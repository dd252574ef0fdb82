// The object names that zorpublic gives a node's segments, mutex sets and
// event sets, as they appear on the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/ipc_test_util.h"
#include "public/ipc.h"

namespace {

TEST(IpcNames, SegmentSetMemberAndEventNamesOfANode) {
    ipctest::ScopedNamespace ns;
    ASSERT_EQ(T_IPCInit_6(), 0);
    void* segment = T_ShmCreat_6("c:\\node1", 'S', 100);
    ASSERT_EQ(ShmResultCode(segment), 0);
    const int set = T_SemCreat_6("c:/node1", 'R', 4);
    ASSERT_EQ(set, 0);
    ASSERT_EQ(T_Mutex_SetCount_6(3), 0);
    ASSERT_EQ(T_Mutex_Create_6("c:_node1"), 0);

    auto present = [&](const std::string& name) {
        const auto all = ns.Leftovers();
        return std::find(all.begin(), all.end(), ipctest::ObjectPrefix(ns.name()) + name) != all.end();
    };
    EXPECT_TRUE(present("Global\\c:_node1-SHMS"));
    EXPECT_TRUE(present("Global\\c:_node1-SEMR-0000"));
    EXPECT_TRUE(present("Global\\c:_node1-SEMR-0003"));
    EXPECT_FALSE(present("Global\\c:_node1-SEMR-0004"));
    EXPECT_TRUE(present("Global\\c:_node10012"));
    EXPECT_FALSE(present("Global\\c:_node10013"));
    EXPECT_EQ(ns.Leftovers().size(), 1u + 4u + 13u);

    EXPECT_EQ(T_ShmClose_6(segment), 0);
    EXPECT_EQ(T_SemClose_6(set), 0);
    EXPECT_EQ(T_Mutex_Close_6(), 0);
    EXPECT_TRUE(ns.Leftovers().empty());
}

}  // namespace
