// Starting configured programs: the start rules of 'P', 'K', 'T' and 'C'
// programs, the arguments they get, the registration row reserved for
// each, and what a failed start gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "monitor/moni_fixture.h"
#include "monitor/moni_start.h"
#include "node/env.h"
#include "node/prgtbl.h"
#include "node/segments.h"

namespace {

using namespace monifix;
using namespace nodefix;


// A local time as seconds, in the child's time zone (UTC in these tests).
std::time_t At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Minus one lets mktime work out daylight saving itself; the 0 left by t{} would state that it
    // is off.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// A test calls Node() first and then acts as the monitor in a RunChild child, so the attachment
// and any changed environment end with that child. Logs and recorded runs can still be read from
// the test process afterwards.
class StartPrgTest : public ::testing::Test {
protected:
    // A node whose one configured program is `program`.
    void Node(const ProgramRecord& program) {
        // The holder is built here and not as a member initializer because each test configures
        // another program. The lambda keeps its own copy of the record.
        holder_ = std::make_unique<NodeHolder>(MoniShape(),
                                               [program](nodefix::NodeObjects& o) { PrepareNode(o, program); });
        ASSERT_TRUE(holder_->ok());
    }

    // Declared before holder_, so the directory exists before the node is made and is removed only
    // after the holder is gone.
    NodeDir dir_;
    ArgvDir argv_;
    // Null until Node() has run.
    std::unique_ptr<NodeHolder> holder_;
};

// The comparison goes character by character over 14 positions, which end with the minutes.
// "2024****,12:00" therefore accepts 12:00:00 and 12:00:59 alike, while "2024****,12:0", with 13
// characters, is refused even though all it has agrees.
TEST(TimePattern, StarsMatchAnyCharacterOfTheFirstFourteen) {
    struct Case {
        const char* pattern;
        const char* time;
        bool match;
    } cases[] = {
        {"2024****,12:00", "20240506,12:00:00", true},
        {"2024****,12:00", "20240506,12:00:59", true},
        {"2024****,12:00", "20240506,12:01:00", false},
        {"2024****,12:00", "20250506,12:00:30", false},
        {"********,**:**", "19991231,23:59:59", true},
        {"2024****,12:00:59", "20240506,12:00:01", true},  // only 14 characters count
        {"2024****,12:0", "20240506,12:00:00", false},     // too short never matches
        {"", "20240506,12:00:00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TimePatternMatch(c.pattern, c.time), c.match) << c.pattern << " " << c.time;
}

TEST(TimePattern, TimeTextIsDateCommaTime) {
    EXPECT_EQ(RunChild([] {
                  // Set in the child, so the zone does not leak into other tests; tzset makes the
                  // C library take it up before mktime is used.
                  setenv("TZ", "UTC", 1);
                  tzset();
                  EXPECT_EQ(MoniTimeText(At(2024, 5, 6, 9, 3, 7)), "20240506,09:03:07");
              }),
              0);
}

TEST_F(StartPrgTest, PeriodicProgramStartsInTheFifthRoundAndEveryFifthAfter) {
    Node(Program(7, 'P', 5, "10"));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  std::vector<int> startRounds;
                  for (int round = 1; round <= 10; ++round) {
                      const size_t before = argv_.Runs().size();
                      StartPrgMoni();
                      // A new process records its run some time after StartPrgMoni returns. Time
                      // standing at 10, the program's parameter, is taken as the sign of a start
                      // and earns a real wait; other rounds look once with limit 0, which keeps
                      // the ten rounds short.
                      if (argv_.WaitRuns(before + 1, Run0().Time == 10 ? 10 : 0).size() > before)
                          startRounds.push_back(round);
                  }
                  EXPECT_EQ(startRounds, (std::vector<int>{5, 10}));
                  // The parameter "10" serves the monitor alone: the program gets just its name
                  // and number, unlike a 'K' program, which is handed its parameter.
                  for (const auto& run : argv_.Runs())
                      EXPECT_EQ(run.argv, (std::vector<std::string>{MONI_ARGV_CHILD, "7"}));
              }),
              0);
}

TEST_F(StartPrgTest, TriggeredProgramGetsOneInstancePerUnservedMessageWhileFree) {
    Node(Program(3, 'K', 4, "say \"hi\"  there"));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // TNum 5 less RNum 2 leaves 3 messages unserved, but FNum allows only 2 more
                  // instances, so two start. FNum then falls from 2 to 0 and RNum rises from 2 to
                  // 4.
                  Run0().TNum = 5;
                  Run0().RNum = 2;
                  Run0().FNum = 2;
                  StartPrgMoni();
                  const auto runs = argv_.WaitRuns(2);
                  ASSERT_EQ(runs.size(), 2u);
                  // The parameter reaches the program as one argument, as written.
                  for (const auto& run : runs)
                      EXPECT_EQ(run.argv, (std::vector<std::string>{MONI_ARGV_CHILD, "3", "say \"hi\"  there"}));
                  EXPECT_EQ(Run0().FNum, 0);
                  EXPECT_EQ(Run0().FMin, 0);
                  EXPECT_EQ(Run0().RNum, 4);

                  // Each instance has its row, reserved for its login.
                  std::vector<pid_t> rowPids;
                  // Rows are taken from the front of the table, so two starts fill rows 0 and 1
                  // and leave row 2 with the PID -1 of a free row.
                  for (int k = 0; k < 2; ++k) {
                      EXPECT_EQ(Rgs(k).Type, 'K');
                      EXPECT_EQ(Rgs(k).SvrNo, 3);
                      EXPECT_EQ(Rgs(k).ThreadId, 0);
                      EXPECT_EQ(Rgs(k).Status, 1);
                      EXPECT_EQ(Rgs(k).Time, 0);
                      // A free row has -1 here, as the failed start below checks, so 0 also sets a
                      // reserved row apart.
                      EXPECT_EQ(Rgs(k).RPtr, 0);
                      EXPECT_GT(Rgs(k).LoginTime, 0);
                      rowPids.push_back(Rgs(k).PID);
                  }
                  EXPECT_EQ(Rgs(2).PID, -1);
                  std::vector<pid_t> runPids{runs[0].pid, runs[1].pid};
                  // The two processes may record their runs in either order, so both lists are
                  // sorted before they are compared.
                  std::sort(rowPids.begin(), rowPids.end());
                  std::sort(runPids.begin(), runPids.end());
                  EXPECT_EQ(rowPids, runPids);

                  // No free instance: nothing more, whatever waits.
                  StartPrgMoni();
                  // One message is still unserved, 5 against 4. Asking for a third run gives a
                  // wrongly started one time to show up before the count is checked.
                  EXPECT_EQ(argv_.WaitRuns(3, 1).size(), 2u);
              }),
              0);
}

TEST_F(StartPrgTest, TriggeredProgramWithoutParameterGetsNameAndNumber) {
    Node(Program(3, 'K', 4, ""));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // One message with no instance running calls for one start. An empty parameter
                  // must add no argument at all, not an empty third one.
                  Run0().TNum = 1;
                  StartPrgMoni();
                  const auto runs = argv_.WaitRuns(1);
                  ASSERT_EQ(runs.size(), 1u);
                  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{MONI_ARGV_CHILD, "3"}));
              }),
              0);
}

TEST_F(StartPrgTest, TimedProgramStartsOncePerMatchingMinute) {
    Node(Program(9, 'T', 5, "2024****,12:00"));
    EXPECT_EQ(RunChild([&] {
                  setenv("TZ", "UTC", 1);
                  tzset();
                  AttachAsMonitor();
                  // Each row gives the moment of a round and the total of starts expected by then.
                  // 12:00:01 starts the program, 12:00:04 and 12:00:59 fall in the same minute and
                  // add nothing, the next day's 12:00 starts it again, and 2025 fails the
                  // pattern's year.
                  struct Round {
                      std::time_t now;
                      size_t startedSoFar;
                  } rounds[] = {
                      {At(2024, 5, 6, 11, 59, 58), 0},
                      {At(2024, 5, 6, 12, 0, 1), 1},
                      {At(2024, 5, 6, 12, 0, 4), 1},
                      {At(2024, 5, 6, 12, 0, 59), 1},
                      {At(2024, 5, 6, 12, 1, 2), 1},
                      {At(2024, 5, 7, 12, 0, 30), 2},
                      {At(2025, 5, 8, 12, 0, 30), 2},
                  };
                  for (const Round& r : rounds) {
                      // The time is passed in, so rounds a day or a year apart run without
                      // waiting.
                      StartPrgMoniAt(r.now);
                      EXPECT_EQ(argv_.WaitRuns(r.startedSoFar, 10).size(), r.startedSoFar)
                          << MoniTimeText(r.now);
                  }
                  // The waits in the loop ask only for the expected number; this one asks for one
                  // more, to catch a surplus start that was slow to appear.
                  EXPECT_EQ(argv_.WaitRuns(3, 1).size(), 2u);
                  for (const auto& run : argv_.Runs())
                      EXPECT_EQ(run.argv, (std::vector<std::string>{MONI_ARGV_CHILD, "9"}));
              }),
              0);
}

TEST_F(StartPrgTest, ClientProgramIsNeverStarted) {
    Node(Program(2, 'C', 5, "1"));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // Three waiting messages and five free instances would start a 'K' program, so
                  // only the type 'C' can hold this one back.
                  Run0().TNum = 3;
                  for (int round = 0; round < 3; ++round) StartPrgMoni();
                  EXPECT_EQ(Run0().FNum, 5);
                  EXPECT_EQ(Rgs(0).PID, -1);
              }),
              0);
    EXPECT_TRUE(argv_.WaitRuns(1, 1).empty());
}

TEST_F(StartPrgTest, NothingStartsOnceTheNodeIsStopping) {
    Node(Program(7, 'P', 5, "0"));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // Raised before the one round, so the round itself has to notice it and leave
                  // row 0 free.
                  View().Api.Head->StopFlag = 1;
                  StartPrgMoni();
                  EXPECT_EQ(Rgs(0).PID, -1);
              }),
              0);
    EXPECT_TRUE(argv_.WaitRuns(1, 1).empty());
}

TEST_F(StartPrgTest, FailedStartGivesTheRowAndTheInstanceBack) {
    Node(Program(4, 'K', 3, "", "no_such_program_here"));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // Two unserved messages and three free instances make a start due; it fails
                  // because no program of that name exists.
                  Run0().TNum = 2;
                  EXPECT_EQ(StartTrigPrg(0), 0);
                  EXPECT_EQ(Run0().FNum, 3);
                  EXPECT_EQ(Run0().RNum, 0);
                  // The table has four rows, so this covers all of it: whichever row was reserved
                  // for the attempt must be free again.
                  for (int k = 0; k < 4; ++k) {
                      EXPECT_EQ(Rgs(k).PID, -1);
                      EXPECT_EQ(Rgs(k).RPtr, -1);
                  }
              }),
              0);
    const std::string log = dir_.SysLogText();
    // Both levels report the failure: StartPrg with the command line it tried, the name followed
    // by the number, and StartOnePrg with the number alone.
    EXPECT_NE(log.find("StartPrg Start_Process error, id=4 [no_such_program_here 4]"), std::string::npos) << log;
    EXPECT_NE(log.find("StartOnePrg StartPrg error, id=4"), std::string::npos);
}

TEST_F(StartPrgTest, FullRegistrationTableRefusesAndKeepsTheCounters) {
    Node(Program(4, 'K', 3, ""));
    EXPECT_EQ(RunChild([&] {
                  AttachAsMonitor();
                  // Every row is given to a living process, this child, so none is free to
                  // reserve.
                  for (int k = 0; k < 4; ++k) Rgs(k).PID = getpid();
                  // Called directly, past the start rules, so no waiting message is needed. The
                  // refusal must come before FNum and RNum change, or be undone in them.
                  EXPECT_EQ(StartOnePrg(0), -1);
                  EXPECT_EQ(Run0().FNum, 3);
                  EXPECT_EQ(Run0().RNum, 0);
              }),
              0);
    EXPECT_NE(dir_.SysLogText().find("AllPrgRgs is full, max=4"), std::string::npos);
    EXPECT_TRUE(argv_.WaitRuns(1, 1).empty());
}

}  // namespace
