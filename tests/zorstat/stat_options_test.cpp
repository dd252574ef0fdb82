/*
 * Feeds whole command lines to the option scanner and checks what it reports and where it stops.
 * ScanAll owns the scanner's two position variables, calls it until the letter is -1 and collects
 * the results for comparison with the case table. The last test checks the shape of the two option
 * tables, so adding an option means changing the counts there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorstat/stat_tool.h"

namespace {

// For an error, letter is '?' (unknown option) or ':' (missing argument), and option holds the
// character that caused it.
struct Scanned {
    int letter;
    int option;
    std::string arg;
    bool operator==(const Scanned&) const = default;
};

std::vector<Scanned> ScanAll(std::vector<std::string> args) {
    // Goes in before the pointers are taken, since inserting moves the strings. Scanning starts at
    // index 1, behind this name.
    args.insert(args.begin(), "zorstat");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<Scanned> out;
    int next = 1, within = 0;
    for (ScannedOption o = StatGetOpt(static_cast<int>(args.size()), argv.data(), &next, &within); o.Letter != -1;
         o = StatGetOpt(static_cast<int>(args.size()), argv.data(), &next, &within)) {
        out.push_back({o.Letter, o.Option, o.Arg});
        if (out.size() > 20) break;  // a scanner that does not advance
    }
    return out;
}

struct ScanCase {
    std::vector<std::string> args;
    std::vector<Scanned> expected;
};

TEST(StatGetOpt, ScansLikeGetoptOverBothTables) {
    const std::vector<ScanCase> cases{
        {{"-c", "-d"}, {{'c', 'c', ""}, {'d', 'd', ""}}},
        {{"-cd"}, {{'c', 'c', ""}, {'d', 'd', ""}}},
        {{"-sQ1"}, {{'s', 's', "Q1"}}},
        {{"-s", "Q1", "-t"}, {{'s', 's', "Q1"}, {'t', 't', ""}}},
        {{"-Z", "2", "-R1", "-S", "-6"}, {{'Z', 'Z', "2"}, {'R', 'R', "1"}, {'S', 'S', ""}, {'6', '6', ""}}},
        {{"-cs", "Q1"}, {{'c', 'c', ""}, {'s', 's', "Q1"}}},
        {{"-y", "-c"}, {{'?', 'y', ""}, {'c', 'c', ""}}},
        {{"-s"}, {{':', 's', ""}}},
        {{"-c", "--", "-d"}, {{'c', 'c', ""}}},
        {{"-c", "name", "-d"}, {{'c', 'c', ""}}},
        {{"-", "-c"}, {}},
        {{"-C", "DEST", "ROUTE", "-c"}, {{'C', 'C', "DEST"}}},
    };
    for (const ScanCase& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(ScanAll(c.args), c.expected) << line;
    }
}

TEST(StatGetOpt, TablesEndWithARowOfLetterZero) {
    for (const auto table : {SettingOptions(), DisplayOptions()}) {
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table.back().Letter, 0);
        // The closing row is left out, as only the rows before it must have a handler.
        for (std::size_t k = 0; k + 1 < table.size(); ++k) EXPECT_NE(table[k].Handler, nullptr);
    }
    EXPECT_EQ(SettingOptions().size(), 6u);
    EXPECT_EQ(DisplayOptions().size(), 27u);
}

}  // namespace
