// A shared library exports exactly the names of its ordinal table.
#include <gtest/gtest.h>

#include <set>

#include "support/exports.h"

TEST(Exports, EveryOrdinalNameIsExportedAndNothingElse) {
    const auto table = zortest::ReadOrdinalTable(ZOR_EXPORTS_PATH);
    // With no rows the loop below would check nothing.
    ASSERT_FALSE(table.empty());
    std::set<int> ordinals;
    std::set<std::string> expected;
    for (const auto& [ordinal, name] : table) {
        // The sets swallow repeats, so a duplicate shows only in what insert returns.
        EXPECT_TRUE(ordinals.insert(ordinal).second) << "ordinal used twice: " << ordinal;
        EXPECT_TRUE(expected.insert(name).second) << "name listed twice: " << name;
    }
    const auto exported = zortest::ExportedNames(ZOR_LIBRARY_PATH);
    // Both directions are needed: this one finds names the library lacks, the next one names
    // beyond the table.
    for (const auto& name : expected) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
    for (const auto& name : exported) EXPECT_TRUE(expected.count(name)) << "exported but not in the table: " << name;
}
