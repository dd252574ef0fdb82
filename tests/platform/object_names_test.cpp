// Object names: the Windows names a node's programs agree on, and their
// POSIX mapping.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/object_names.h"

namespace {

using platform::EventMemberName;
using platform::KernelObjectName;
using platform::MutexMemberName;
using platform::PosixObjectName;

class ObjectNames : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ZORIPCNS"); }
    void TearDown() override { unsetenv("ZORIPCNS"); }
};

struct KernelNameCase {
    const char* key;
    const char* classWord;
    char id;
    const char* expected;
};

TEST_F(ObjectNames, KernelObjectNamesTurnSeparatorsOfTheKeyIntoUnderscores) {
    const KernelNameCase cases[] = {
        {"c:_node1", "SHM", 'S', "Global\\c:_node1-SHMS"},
        {"c:\\node1", "SHM", 'S', "Global\\c:_node1-SHMS"},
        {"c:_node1", "SEM", 'R', "Global\\c:_node1-SEMR"},
        {"/home/zor/node1", "SHM", '0', "Global\\_home_zor_node1-SHM0"},
        {"c:_node1", "SIG", '0', "Global\\c:_node1-SIG0"},
        {"k", "SHM", ' ', "Global\\k-SHM "},
        {"k", "SHM", '~', "Global\\k-SHM~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KernelObjectName(c.key, c.classWord, c.id), std::optional<std::string>(c.expected))
            << c.key << " " << c.classWord << c.id;
    }
}

TEST_F(ObjectNames, IdCharacterMustBePrintable) {
    EXPECT_FALSE(KernelObjectName("k", "SHM", 31));
    EXPECT_FALSE(KernelObjectName("k", "SHM", 127));
    EXPECT_FALSE(KernelObjectName("k", "SHM", '\0'));
}

TEST_F(ObjectNames, MemberNames) {
    EXPECT_EQ(MutexMemberName("Global\\c:_node1-SEMR", 3), "Global\\c:_node1-SEMR-0003");
    EXPECT_EQ(MutexMemberName("Global\\c:_node1-SEM0", 8), "Global\\c:_node1-SEM0-0008");
    EXPECT_EQ(EventMemberName("c:_node1", 12), "Global\\c:_node10012");
    EXPECT_EQ(EventMemberName("c:_node1", 1999), "Global\\c:_node11999");
    // The event base is used as given: no conversion of separators.
    EXPECT_EQ(EventMemberName("/home/n1", 0), "Global\\/home/n10000");
    EXPECT_FALSE(MutexMemberName("Global\\k-SEMR", -1));
    EXPECT_FALSE(EventMemberName("k", -1));
}

TEST_F(ObjectNames, NamesThatDoNotFitAreRefusedNotCut) {
    // "Global\" + key + "-SHMS": 12 characters around the key; the mapped
    // name of the machine's namespace adds 2 ("%%") and may have 255.
    const std::size_t longest = 255 - 2;
    const std::string fits(longest - 12, 'k');
    ASSERT_EQ(KernelObjectName(fits, "SHM", 'S')->size(), longest);
    EXPECT_FALSE(KernelObjectName(fits + "k", "SHM", 'S'));
    // The set name fits; its members (5 characters longer) do not.
    const auto setName = KernelObjectName(std::string(longest - 12 - 5, 'k'), "SEM", 'R');
    ASSERT_TRUE(setName);
    EXPECT_TRUE(MutexMemberName(*setName, 9));
    EXPECT_FALSE(MutexMemberName(*setName + "x", 9));
    EXPECT_FALSE(EventMemberName(std::string(longest - 7 - 3, 'b'), 0));
    EXPECT_TRUE(EventMemberName(std::string(longest - 7 - 4, 'b'), 0));
}

TEST_F(ObjectNames, MappingEscapesPercentAndSlashOnly) {
    EXPECT_EQ(PosixObjectName("Global\\c:_node1-SHMS"), "/%%Global\\c:_node1-SHMS");
    EXPECT_EQ(PosixObjectName("Global\\/a/b0001"), "/%%Global\\%2Fa%2Fb0001");
    EXPECT_EQ(PosixObjectName("100%"), "/%%100%25");
    // Texts that an escape could confuse stay apart.
    EXPECT_NE(PosixObjectName("a/b"), PosixObjectName("a%2Fb"));
    EXPECT_NE(PosixObjectName("a%b"), PosixObjectName("a%25b"));
}

TEST_F(ObjectNames, NamespacePrefixesEveryMappedName) {
    setenv("ZORIPCNS", "test1", 1);
    EXPECT_EQ(PosixObjectName("Global\\k-SHMS"), "/test1%%Global\\k-SHMS");
    EXPECT_EQ(platform::NamespaceFilePrefix(), "test1%%");
    // A namespace is escaped like a name, so it cannot reach another directory.
    setenv("ZORIPCNS", "a/b", 1);
    EXPECT_EQ(PosixObjectName("x"), "/a%2Fb%%x");
    // Namespace and name do not blur into each other.
    setenv("ZORIPCNS", "ab", 1);
    const auto joined = PosixObjectName("c");
    setenv("ZORIPCNS", "a", 1);
    EXPECT_NE(joined, PosixObjectName("bc"));
    setenv("ZORIPCNS", "", 1);
    // The machine's namespace has a prefix too, that no other software's
    // segment is likely to have and no private namespace can have.
    EXPECT_EQ(PosixObjectName("x"), "/%%x");
    EXPECT_EQ(platform::NamespaceFilePrefix(), "%%");
}

TEST_F(ObjectNames, MappedNameMustFitTheSystemLimit) {
    // The machine's namespace prefix "%%" leaves 253 characters.
    const std::string longest(253, 'n');
    EXPECT_TRUE(PosixObjectName(longest));
    EXPECT_FALSE(PosixObjectName(longest + "n"));
    // Fits as a name, but the escape makes it too long.
    EXPECT_FALSE(PosixObjectName(std::string(252, 'n') + "/"));
    EXPECT_FALSE(KernelObjectName(std::string(243, 'k'), "SHM", '%'));  // 255 chars, 257 mapped
    setenv("ZORIPCNS", "ns", 1);
    EXPECT_FALSE(PosixObjectName(longest));
    EXPECT_FALSE(KernelObjectName(std::string(243, 'k'), "SHM", 'S'));
    EXPECT_TRUE(KernelObjectName(std::string(239, 'k'), "SHM", 'S'));
}

TEST_F(ObjectNames, EmptyNamesAndNamesWithANulAreRefused) {
    EXPECT_FALSE(PosixObjectName(""));
    EXPECT_FALSE(PosixObjectName(std::string("a\0b", 3)));
}

}  // namespace
