/*
 * Checks how the names of the node's shared objects are built. A key, a class and a one-character
 * id are joined behind a global prefix, and input that can't make a proper name gives an empty
 * string. Signal events are named the same way, from the key path of the node's environment, the
 * signal number and the process id, which is why those tests run on a fixture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "nodeenv_fixture.h"
#include "node/names.h"
#include "node/signals.h"

namespace {

TEST(MakeObjName, BuildsGlobalNameFromKeyClassAndId) {
    EXPECT_STREQ(MakeObjName("c:_node1", "SHM", 'S'), "Global\\c:_node1-SHMS");
    EXPECT_STREQ(MakeObjName("c:_node1", "START", '0'), "Global\\c:_node1-START0");
    // Separators left in a key still never reach the name.
    EXPECT_STREQ(MakeObjName("/srv\\node", "SEM", 'R'), "Global\\_srv_node-SEMR");
}

TEST(MakeObjName, RefusesWhatDoesNotFitOrIsNotPrintable) {
    // 0x1f is the last control character before the space, and 0x7f lies just above the last
    // printable one.
    EXPECT_STREQ(MakeObjName("key", "SHM", '\x1f'), "");
    EXPECT_STREQ(MakeObjName("key", "SHM", '\x7f'), "");
    const std::string longKey(300, 'k');
    EXPECT_STREQ(MakeObjName(longKey.c_str(), "SHM", 'S'), "");
    EXPECT_STREQ(MakeObjName(nullptr, "SHM", 'S'), "");
}

TEST(MakeObjName, BufferBelongsToTheCallingThread) {
    const char* mine = MakeObjName("a", "SHM", 'S');
    std::string other;
    // The join makes sure the other thread has built its name before the first pointer is read
    // again. With one shared buffer it would now show the name made from key b.
    std::thread([&] { other = MakeObjName("b", "SEM", 'R'); }).join();
    EXPECT_STREQ(mine, "Global\\a-SHMS");
    EXPECT_EQ(other, "Global\\b-SEMR");
}

class SignalNameTest : public nodetest::NodeEnvTest {};

TEST_F(SignalNameTest, SignalEventIsNamedByKeySignalAndProcess) {
    const std::string expected = std::string("Global\\") + Env().IpcKeyPath + "-SIG0-1234";
    EXPECT_EQ(SignalEventName(0, 1234), expected);
    // Only the last seven characters are compared, so the key path does not matter here.
    EXPECT_EQ(SignalEventName(9, 7).substr(SignalEventName(9, 7).size() - 7), "-SIG9-7");
    EXPECT_EQ(SignalEventName(10, 1234), "");
}

}  // namespace
