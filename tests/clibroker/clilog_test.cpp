// The broker's logs: line formats, levels and masks, and size rotation.
#include <algorithm>
#include <cctype>
#include <string>
#include <thread>

#include "broker_fixture.h"

namespace {

using clibrokertest::BrokerTest;
using clibrokertest::Exists;
using clibrokertest::ReadFile;

// Both the tests and the broker's log code work on one CliLogArea here. The tests open task logs
// with level 3 and mask 0x1, the same pair that SetUp passes, unless they need wider tracing.
class CliLogTest : public BrokerTest {
protected:
    // GoogleTest skips the test body after a fatal failure in SetUp, so no test logs through an
    // area that failed to initialise.
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_EQ(CliLog_Init(&area_, 2, 3, 0x1), 0);
    }
    // The task number follows ".log" directly, so task 1 writes KeshCliBroker.log1; the backup's
    // name adds ".bak" to that.
    std::string TaskLog(int task) const { return Dir("log") + "/KeshCliBroker.log" + std::to_string(task); }

    // Its address goes to CliLog_Init, and TracesPassByLevelAndMask changes its words directly to
    // play another party's change of the settings.
    CliLogArea area_;
};

// What follows the head "<letter>:[MMDD hh:mm:ss.mmm]:[<pid>-th<hex tid>]"
// of a log line; "" when the head is not of that form.
std::string AfterHead(const std::string& line, char letter) {
    // In this pattern L stands for the wanted letter and d for one digit; every other character
    // must match itself.
    const std::string shape = "L:[dddd dd:dd:dd.ddd]:[";
    if (line.size() < shape.size()) return "";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char want = shape[i] == 'L' ? letter : shape[i];
        // The cast matters because isdigit is undefined for a negative char, which a byte above
        // 0x7f can be.
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != want) return "";
    }
    std::size_t at = shape.size();
    const std::size_t digits = at;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    // At least one pid digit is required. When the line ends here, compare sees an empty rest and
    // reports a mismatch; it would throw only for a position beyond the size.
    if (at == digits || line.compare(at, 3, "-th") != 0) return "";
    at += 3;
    const std::size_t hex = at;
    while (at < line.size() && std::isxdigit(static_cast<unsigned char>(line[at]))) ++at;
    // The size is tested before the index, so a line cut off inside the thread id yields "" and is
    // not read past its end.
    if (at == hex || at >= line.size() || line[at] != ']') return "";
    return line.substr(at + 1);
}

// The lines of a log, each after its head.
std::vector<std::string> Bodies(const std::string& log, char letter) {
    std::vector<std::string> bodies;
    std::size_t start = 0;
    // Only text closed by a newline counts as a line, so an unfinished tail is dropped. A line
    // with a bad head still adds an "" entry, which makes a comparison with the expected list
    // fail.
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        bodies.push_back(AfterHead(log.substr(start, end - start), letter));
    return bodies;
}

TEST_F(CliLogTest, ErrorEntriesGoToTheErrorLogAndTheTaskLog) {
    errno = 0;
    CliErrPos(2121, "/src/clibroker/blob.cpp", 42);
    // The 13 must not show up in the line: the error number is taken when CliErrPos runs, so a
    // later change, such as one made while preparing the arguments, does not disturb it.
    errno = 13;
    CliErrLog("Blob: c_fopen(%s) failed", "x.dat");
    // The path is cut at its last separator, which itself stays: "/src/clibroker/blob.cpp" becomes
    // "/blob.cpp". The next entry shows the same for a backslash path.
    EXPECT_EQ(Bodies(ErrLog(), 'E'),
              std::vector<std::string>{"[/blob.cpp:42]:[2121, 0, 0, 0]:Blob: c_fopen(x.dat) failed"})
        << ErrLog();
    EXPECT_FALSE(Exists(TaskLog(0))) << "the main thread keeps no task log";

    ASSERT_EQ(CliLog_OpenTask(1, gettid(), 3, 0x1, 0), 0);
    errno = 2;
    CliErrPos(7, "C:\\build\\jmsconf.cpp", 9);
    CliErrLog("second");
    // The task log gives the position with a comma and leaves out the group of four numbers that
    // the error log prints.
    EXPECT_EQ(Bodies(ReadFile(TaskLog(1)), 'E'), std::vector<std::string>{"[\\jmsconf.cpp,9]:second"});
    // The error log still holds the first entry, so only its last line is compared.
    EXPECT_EQ(Bodies(ErrLog(), 'E').back(), "[\\jmsconf.cpp:9]:[7, 0, 2, 2]:second") << ErrLog();
}

// A client's text in any entry: escaped by the writer, one line each.
TEST_F(CliLogTest, TextArgumentsStayOnTheirLineInEveryLog) {
    ASSERT_EQ(CliLog_OpenTask(0, gettid(), 3, 0x1, 0), 0);
    const char* forged = "Q\nE:[1215 00:00:00.000]:forged\r\x1b[2J";
    // Each control byte turns into a backslash, an x and two hex digits: newline to \x0a, carriage
    // return to \x0d, escape to \x1b. Printable text, even the part that looks like a head, stays
    // as it is.
    const std::string escaped = "Q\\x0aE:[1215 00:00:00.000]:forged\\x0d\\x1b[2J";
    ASSERT_TRUE(CliDbgPos("/src/clibroker/jms_send.cpp", 5));
    CliDbgLog(3, 0x1, "Queue=%s, corrId=<%s>", forged, forged);
    errno = 0;
    CliErrPos(1215, "/src/clibroker/jms_send.cpp", 6);
    CliErrLog("destination [%s]", forged);
    EXPECT_EQ(Bodies(ErrLog(), 'E'),
              std::vector<std::string>{"[/jms_send.cpp:6]:[1215, 0, 0, 0]:destination [" + escaped + "]"})
        << ErrLog();
    const std::string task = ReadFile(TaskLog(0));
    // One trace plus one error make two newlines; a raw newline from the text would raise the
    // count.
    EXPECT_EQ(std::count(task.begin(), task.end(), '\n'), 2) << task;
    // A plain search is used because this log mixes trace and error lines, and Bodies matches one
    // letter at a time. The closing newline in the pattern proves that nothing follows the second
    // argument.
    EXPECT_NE(task.find("Queue=" + escaped + ", corrId=<" + escaped + ">\n"), std::string::npos) << task;
    CliLog_CloseTask();
}

TEST_F(CliLogTest, TracesPassByLevelAndMask) {
    ASSERT_EQ(CliLog_OpenTask(0, gettid(), 3, 0x1, 0), 0);
    // The log is open at level 3 with mask 0x1. An entry needs a level of at most 3 and at least
    // one mask bit in common: 4 is too high, 0x2 shares no bit, 3 sits on the limit, and 0x3
    // passes through its low bit.
    struct Case {
        int level;
        int mask;
        bool written;
    } cases[] = {{4, 0x1, false}, {1, 0x2, false}, {3, 0x1, true}, {1, 0x3, true}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        // The position call succeeds even for entries that are then dropped, so the filtering
        // happens in CliDbgLog. The level doubles as the line number to tell the cases apart in
        // the output.
        ASSERT_TRUE(CliDbgPos("/x/task.cpp", c.level));
        CliDbgLog(c.level, c.mask, "level %d mask %d", c.level, c.mask);
        if (c.written) {
            expected.push_back("[/task.cpp," + std::to_string(c.level) + "]:level " + std::to_string(c.level) +
                               " mask " + std::to_string(c.mask));
        }
    }
    EXPECT_EQ(Bodies(ReadFile(TaskLog(0)), 'I'), expected) << ReadFile(TaskLog(0));

    // The shared words reach a task at its next refresh.
    area_.DebugLevel = 4;
    area_.DebugMode = 0x2;
    // Without this call the task would still filter by level 3 and mask 0x1, and the next entry,
    // level 4 with mask 0x2, would fail both tests.
    CliLog_Refresh();
    ASSERT_TRUE(CliDbgHere());
    CliDbgLog(4, 0x2, "after refresh");
    EXPECT_NE(ReadFile(TaskLog(0)).find("after refresh"), std::string::npos);
}

TEST_F(CliLogTest, OtherThreadsWithoutATaskLogTraceNowhere) {
    ASSERT_EQ(CliLog_OpenTask(0, gettid(), 4, 0xff, 0), 0);
    // Starting from true means the false checked below can only come from the thread; the join
    // completes before the value is read.
    bool traced = true;
    std::thread([&] { traced = CliDbgHere(); }).join();
    EXPECT_FALSE(traced);
}

TEST_F(CliLogTest, TaskLogMovesToItsBackupAtTheSizeLimit) {
    // The old text serves as a marker: once the backup no longer holds it, the loop below knows
    // that the log has moved, and that an existing backup gets replaced.
    clibrokertest::WriteFile(TaskLog(0) + ".bak", "an older backup");
    // The last argument of 1 puts the limit at 1024 bytes.
    ASSERT_EQ(CliLog_OpenTask(0, gettid(), 4, 0xff, 1), 0);
    const std::string filler(100, 'x');
    std::size_t before = 0;
    // Every entry adds more than 100 bytes, so the limit is reached within 11 rounds; the bound of
    // 100 merely stops the loop if the move never happens.
    for (int i = 0; i < 100 && Exists(TaskLog(0)) && ReadFile(TaskLog(0) + ".bak") == "an older backup"; ++i) {
        // Measured before each entry, so after the loop it holds the size of the log just before
        // the round that moved it.
        before = ReadFile(TaskLog(0)).size();
        ASSERT_TRUE(CliDbgHere());
        CliDbgLog(1, 0x1, "%s", filler.c_str());
    }
    const std::string backup = ReadFile(TaskLog(0) + ".bak");
    EXPECT_NE(backup, "an older backup");
    EXPECT_GE(backup.size(), 1024u);
    EXPECT_EQ(backup.size(), before) << "moved when it reached the limit, not before";
    // The 200 bytes leave room for the one line that carries the log across the limit.
    EXPECT_LT(backup.size(), 1024u + 200u) << "moved as soon as it reached the limit";
    // The new log holds the entry whose position found the limit reached.
    EXPECT_NE(ReadFile(TaskLog(0)).find(filler), std::string::npos);
    EXPECT_LT(ReadFile(TaskLog(0)).size(), 1024u);
}


// Error lines count against the size limit as traces do, and one repeated
// as fast as a loop turns is counted rather than written.
TEST_F(CliLogTest, ErrorLinesKeepTheLogsWithinTheirSize) {
    ASSERT_EQ(CliLog_OpenTask(0, gettid(), 4, 0xff, 1), 0);
    // The same position and text 2000 times over; written out in full they would come to far more
    // than the two files may hold.
    for (int i = 0; i < 2000; ++i) {
        CliErrPos(2101, "/src/clibroker/client_task.cpp", 175);
        CliErrLog("csock_accept failed;socket error =%d", 24);
    }
    // A log and its backup may each reach about 1024 bytes, and 400 more allow for the lines that
    // cross the limit, 2448 in total.
    for (const std::string& log : {TaskLog(0), ErrLogPath()})
        EXPECT_LT(ReadFile(log).size() + ReadFile(log + ".bak").size(), 2u * 1024u + 400u) << log;
    // A different entry ends the run of repeats, after which the error log must contain the count
    // of those left out.
    CliErrPos(1, "/src/clibroker/client_task.cpp", 1);
    CliErrLog("then another");
    EXPECT_NE(ErrLog().find("more times, not written"), std::string::npos) << ErrLog();
}

}  // namespace
