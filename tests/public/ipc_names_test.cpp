// The object names that zorpublic gives a node's segments, mutex sets and
// event sets, as they appear on the system: a set is one object.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/ipc_test_util.h"
#include "platform/object_records.h"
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

    // A set is one object named after the set, one record per member.
    auto members = [&](const std::string& name, std::size_t record) -> long {
        struct stat st{};
        const std::string file = "/dev/shm/" + ipctest::ObjectPrefix(ns.name()) + name;
        return stat(file.c_str(), &st) == 0 ? static_cast<long>(st.st_size / record) : -1;
    };
    EXPECT_EQ(members("Global\\c:_node1-SHMS", 1), 100);
    EXPECT_EQ(members("Global\\c:_node1-SEMR", sizeof(platform::MutexRecord)), 4);
    EXPECT_EQ(members("Global\\c:_node1-EVSET", sizeof(platform::EventRecord)), 13);
    EXPECT_EQ(ns.Leftovers().size(), 3u);

    EXPECT_EQ(T_ShmClose_6(segment), 0);
    EXPECT_EQ(T_SemClose_6(set), 0);
    EXPECT_EQ(T_Mutex_Close_6(), 0);
    EXPECT_TRUE(ns.Leftovers().empty());
}

}  // namespace
