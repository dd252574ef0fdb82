/*
 * Writes error-log and trace lines through the logger's calls and reads the files back to check
 * them. A header call such as ErrHere or DbgHere first keeps the code and the place for its
 * thread; the WriteSysLog or WriteDbgLog after it makes the line, so the two go in pairs. Parse
 * splits a line for the Expect helpers, which compare its parts. LogTest finds the files and their
 * backups, and the fixtures built on it change the program id or add the semaphore set that
 * writers lock. Level, mask and attachment are set by the tests that need them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nodeenv_fixture.h"
#include "node/env.h"
#include "node/log.h"
#include "public/ipc.h"

namespace {

using nodetest::Exists;
using nodetest::ReadFile;
using nodetest::ReadLines;

std::string Pid() { return std::to_string(getpid()); }

// An empty text is refused explicitly, because all_of is true for an empty range.
bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "MMDD hh:mm:ss.mmm"
bool IsStamp(std::string_view s) {
    // The length is tested first, so the fixed positions after it lie inside the text. In "1215
    // 00:00:00.000" the space is at 4, the colons at 7 and 10 and the point at 13. Digits are
    // checked, not their ranges.
    return s.size() == 17 && AllDigits(s.substr(0, 4)) && s[4] == ' ' && AllDigits(s.substr(5, 2)) && s[7] == ':' &&
           AllDigits(s.substr(8, 2)) && s[10] == ':' && AllDigits(s.substr(11, 2)) && s[13] == '.' &&
           AllDigits(s.substr(14, 3));
}

// A log line taken apart: the letter, the time stamp, the header fields
// after it and the text after the last header field.
struct ParsedLine {
    // Stays 0 when the line could not be taken apart, so a comparison with the expected letter
    // fails.
    char letter = 0;
    std::string stamp;
    std::vector<std::string> fields;
    std::string text;
};

// headerFields counts the fields after the stamp: 5 in the error log, 4 in the trace, which has no
// codes field. What follows the last counted bar is text, so bars inside the text do not split it.
ParsedLine Parse(const std::string& line, int headerFields) {
    ParsedLine parsed;
    if (line.size() < 2 || line[1] != ' ') return parsed;
    parsed.letter = line[0];
    size_t pos = 2;
    // One pass more than headerFields: pass 0 fills the stamp and the later ones append a field
    // each.
    for (int i = 0; i <= headerFields; ++i) {
        const size_t bar = line.find('|', pos);
        // With too few bars the half-filled result is dropped for an empty one.
        if (bar == std::string::npos) return ParsedLine{};
        (i == 0 ? parsed.stamp : parsed.fields.emplace_back()) = line.substr(pos, bar - pos);
        pos = bar + 1;
    }
    parsed.text = line.substr(pos);
    return parsed;
}

// An error-log line: letter, stamp, program id, pid, this file, the line,
// "code:errno:oserror" and the text.
void ExpectLogLine(const std::string& line, char letter, int programId, int sourceLine, const std::string& codes,
                   const std::string& text) {
    // The process id compared below is the caller's own, so this check suits lines written by the
    // same process. The source line is that of the header call, which is why callers take __LINE__
    // + 1 just before it.
    const ParsedLine p = Parse(line, 5);
    EXPECT_EQ(p.letter, letter) << line;
    EXPECT_TRUE(IsStamp(p.stamp)) << line;
    EXPECT_EQ(p.fields, (std::vector<std::string>{std::to_string(programId), Pid(), "log_test.cpp",
                                                    std::to_string(sourceLine), codes}))
        << line;
    EXPECT_EQ(p.text, text) << line;
}

void ExpectTraceLine(const std::string& line, int programId, int sourceLine, const std::string& text) {
    const ParsedLine p = Parse(line, 4);
    EXPECT_EQ(p.letter, 'I') << line;
    EXPECT_TRUE(IsStamp(p.stamp)) << line;
    EXPECT_EQ(p.fields,
              (std::vector<std::string>{std::to_string(programId), Pid(), "log_test.cpp", std::to_string(sourceLine)}))
        << line;
    EXPECT_EQ(p.text, text) << line;
}

// Tests here expect kPrgKernel in their lines; a derived fixture runs under another program id by
// overriding ProgramId.
class LogTest : public nodetest::NodeEnvTest {
protected:
    const std::string& SysLog() const { return Env().SysLogFile; }
    const std::string& Trace() const { return Env().DbgLogFile; }

    // Files of the log directory other than the log and the trace.
    std::vector<std::string> Backups() const {
        // Bare file names are collected, not paths, in whatever order the directory gives them.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(root_ + "/log")) {
            const std::string path = entry.path().string();
            if (path != SysLog() && path != Trace()) found.push_back(entry.path().filename().string());
        }
        return found;
    }
};

TEST_F(LogTest, ErrorLineCarriesCodeErrnoAndPlace) {
    // The header call must pick up this errno for the line and also leave it unchanged for the
    // caller.
    errno = ENOENT;
    const int line = __LINE__ + 1;
    ASSERT_EQ(ErrHere(1104), 0);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(WriteSysLog("T_SemP error set=%d", 3), 0);

    const auto lines = ReadLines(SysLog());
    ASSERT_EQ(lines.size(), 1u);
    // The codes field holds the code 1104, then errno 2, which is ENOENT, then the os error.
    ExpectLogLine(lines[0], 'E', kPrgKernel, line, "1104:2:2", "T_SemP error set=3");
    EXPECT_EQ(LastCode(), 1104);
    EXPECT_EQ(ReadFile(SysLog()).back(), '\n');
}

// Every text argument is a possible peer's: the writer escapes it, so no
// call site can let one end the line.
TEST_F(LogTest, TextArgumentsStayOnTheirLineInTheLogAndTheTrace) {
    // Without a level of at least 1 and a mask sharing a bit with kDbgAttach, the trace half of
    // this test would write nothing.
    SetDbgLevel(1);
    SetDbgMode(kDbgAttach);
    // The newline is followed by text shaped like a complete log line; the end adds a carriage
    // return and a terminal escape sequence.
    const char* forged = "PEER\nE 1215 00:00:00.000|1|1|forged.cpp|1|0:0:0|\r\x1b[2J";
    ErrHere(1104);
    ASSERT_EQ(WriteSysLog("name [%s] char [%c]", forged, '\n'), 0);
    ASSERT_TRUE(DbgHere());
    ASSERT_EQ(WriteDbgLog(1, kDbgAttach, "name [%s]", forged), 0);
    // Control characters become \x and two hex digits: newline 0a, carriage return 0d, escape 1b.
    // Bars and other printable characters stay as they are.
    const std::string escaped = "PEER\\x0aE 1215 00:00:00.000|1|1|forged.cpp|1|0:0:0|\\x0d\\x1b[2J";
    const auto log = ReadLines(SysLog());
    ASSERT_EQ(log.size(), 1u) << ReadFile(SysLog());
    EXPECT_TRUE(log[0].ends_with("|name [" + escaped + "] char [\\x0a]")) << log[0];
    const auto trace = ReadLines(Trace());
    ASSERT_EQ(trace.size(), 1u) << ReadFile(Trace());
    EXPECT_TRUE(trace[0].ends_with("|name [" + escaped + "]")) << trace[0];
}

TEST_F(LogTest, HeaderWithMinusOneKeepsThePreviousCodeAndErrno) {
    errno = ENOENT;
    ErrHere(1104);
    WriteSysLog("first");
    // A different errno is set so that the second line shows which one was kept: its codes must
    // still start with 1104:2, while the source line is that of the new header call.
    errno = EACCES;
    const int line = __LINE__ + 1;
    ErrHere(-1);
    WriteSysLog("second");

    const auto lines = ReadLines(SysLog());
    ASSERT_EQ(lines.size(), 2u);
    ExpectLogLine(lines[1], 'E', kPrgKernel, line, "1104:2:0", "second");
    EXPECT_EQ(LastCode(), 1104);
}

TEST_F(LogTest, LetterHeadersForInformationWarningAndFatal) {
    for (char letter : {'I', 'W', 'F'}) {
        // Leaves one line to read in each round. The writer keeps its log open between lines, so
        // it must also notice that the file is gone and make a new one.
        std::filesystem::remove(SysLog());
        // Cleared so that the expected codes are 5:0:0 whatever earlier calls left in errno.
        errno = 0;
        const int line = __LINE__ + 1;
        ASSERT_EQ(LogHere(letter, 5), 0);
        ASSERT_EQ(WriteSysLog("KrnlPrgStopListen sig=%d, pid=%d", 0, 42), 0);
        const auto lines = ReadLines(SysLog());
        ASSERT_EQ(lines.size(), 1u);
        ExpectLogLine(lines[0], letter, kPrgKernel, line, "5:0:0", "KrnlPrgStopListen sig=0, pid=42");
    }
}

TEST_F(LogTest, LogsAreMadeForTheGroupWhateverTheUmask) {
    // Under this umask a plain create with 0660 would give 0600, so the exact mode checked below
    // shows that the writer sets the group's rights itself.
    const mode_t old = umask(077);
    SetDbgLevel(1);
    // The copy bit makes the single error line below create both files.
    SetDbgMode(kDbgSysLogCopy);
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("made"), 0);
    umask(old);
    for (const std::string& path : {SysLog(), Trace()}) {
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0660u) << path;
    }
}

TEST_F(LogTest, LongTextIsCutNotOverrun) {
    const std::string text(10000, 'x');
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("%s", text.c_str()), 0);
    const auto lines = ReadLines(SysLog());
    ASSERT_EQ(lines.size(), 1u);
    // A run of 4095 is found and one of 4096 is not, so the limit applies to the text alone, with
    // the header on top of it.
    EXPECT_NE(lines[0].find(std::string(4095, 'x')), std::string::npos);
    EXPECT_EQ(lines[0].find(std::string(4096, 'x')), std::string::npos);
}

TEST_F(LogTest, ApplicationsAndOtherIdsBelowMinusTenWriteNothing) {
    // The border lies between -10, which writes, and -11, which does not. Silence is still
    // reported as 0, so callers need not treat it as a failure.
    for (int id : {kPrgApplication, -11}) {
        SetLogPrgId(id);
        ErrHere(1);
        EXPECT_EQ(WriteSysLog("nothing from %d", id), 0);
        EXPECT_FALSE(Exists(SysLog()));
    }
    SetLogPrgId(-10);
    ErrHere(1);
    EXPECT_EQ(WriteSysLog("written"), 0);
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
}

TEST_F(LogTest, NothingBeforeTheEnvironmentIsChecked) {
    unsetenv("ZORMSGDIR");
    ASSERT_EQ(CheckEnv(), -1);
    EXPECT_EQ(ErrHere(1), -1);
    EXPECT_EQ(WriteSysLog("lost"), -1);
    // Level and mask are opened fully, so the unchecked environment alone can hold the trace back.
    // That case returns 0, unlike the -1 of the error log.
    SetDbgLevel(4);
    SetDbgMode(-1);
    EXPECT_EQ(WriteDbgLog(1, 1, "lost"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(root_ + "/log"));
}

TEST_F(LogTest, UnwritableLogIsReportedAsFailure) {
    // Opening a directory for writing fails for any user, whereas removed permissions would not
    // stop root.
    std::filesystem::create_directory(SysLog());  // a directory where the file should be
    ErrHere(1);
    EXPECT_EQ(WriteSysLog("lost"), -1);
}

TEST_F(LogTest, ErrorLogRotatesAtLogSize) {
    int32_t logSizeKb = 1;
    // The size is handed over by address and counted in kilobytes, so 1 means 1024 bytes; -1
    // attaches no semaphore set.
    SetLogAttachment(-1, &logSizeKb);
    int n = 0;
    // file_size throws when the file does not exist, so the loop goes on unconditionally until the
    // first line has made it.
    while (std::filesystem::exists(SysLog()) ? std::filesystem::file_size(SysLog()) < 1024 : true) {
        ErrHere(1);
        // The running number keeps the texts different, so none is held back and counted as a
        // repeat.
        ASSERT_EQ(WriteSysLog("line %03d %s", n++, std::string(40, 'a').c_str()), 0);
    }
    // The file has reached the limit and there is still no backup: the size is looked at before a
    // line is written, so the next write does the rotation and starts the new file.
    const std::string full = ReadFile(SysLog());
    EXPECT_TRUE(Backups().empty());

    ErrHere(1);
    ASSERT_EQ(WriteSysLog("after rotation"), 0);
    EXPECT_EQ(ReadFile(SysLog() + ".b1"), full);
    const auto lines = ReadLines(SysLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after rotation"), std::string::npos);

    // The one backup is replaced by the next rotation.
    while (std::filesystem::file_size(SysLog()) < 1024) {
        ErrHere(1);
        WriteSysLog("refill %s", std::string(40, 'b').c_str());
    }
    const std::string second = ReadFile(SysLog());
    ErrHere(1);
    WriteSysLog("again");
    EXPECT_EQ(ReadFile(SysLog() + ".b1"), second);
    EXPECT_EQ(Backups().size(), 1u);
}

TEST_F(LogTest, NoRotationWithoutKernelSegmentOrWithSizeZeroOrBelow) {
    { std::ofstream create(SysLog()); }
    // Well over a limit of 1 KB, so rotation stays away because of the missing or non-positive
    // size and not because the file is small.
    std::filesystem::resize_file(SysLog(), 4096);
    int32_t logSizeKb = 0;
    for (const int32_t* size : {static_cast<const int32_t*>(nullptr), static_cast<const int32_t*>(&logSizeKb)}) {
        for (int32_t value : {0, -1}) {
            logSizeKb = value;
            SetLogAttachment(-1, size);
            ErrHere(1);
            ASSERT_EQ(WriteSysLog("kept"), 0);
        }
    }
    EXPECT_TRUE(Backups().empty());
    EXPECT_GT(std::filesystem::file_size(SysLog()), 4096u);
}

TEST_F(LogTest, SpecialSizeRotatesAtHundredMegabytesToStampedBackup) {
    // This value is not taken as kilobytes, which would put the limit above 100 GB; it selects a
    // limit of 104857600 bytes, 100 x 1024 x 1024.
    int32_t logSizeKb = 111111111;
    SetLogAttachment(-1, &logSizeKb);
    { std::ofstream create(SysLog()); }
    std::filesystem::resize_file(SysLog(), 60 * 1024 * 1024);  // sparse
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("at sixty megabytes"), 0);
    EXPECT_TRUE(Backups().empty());
    EXPECT_GT(std::filesystem::file_size(SysLog()), 60u * 1024 * 1024);

    // Exactly at the limit, which already rotates. The backup keeps this very size, so the new
    // line went to the fresh file.
    std::filesystem::resize_file(SysLog(), 104857600);
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("at the limit"), 0);
    const auto backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    // The prefix has 13 characters, then come 14 digits and "b1", 29 in all; the digits are
    // therefore read from position 13.
    EXPECT_EQ(backups[0].size(), std::string("Pelmorix.sys.").size() + 14 + 2) << backups[0];
    EXPECT_EQ(backups[0].rfind("Pelmorix.sys.", 0), 0u) << backups[0];
    EXPECT_TRUE(AllDigits(backups[0].substr(13, 14))) << backups[0];
    EXPECT_TRUE(backups[0].ends_with("b1")) << backups[0];
    EXPECT_EQ(std::filesystem::file_size(root_ + "/log/" + backups[0]), 104857600u);
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
}

TEST_F(LogTest, TracePassesOnlyWhenLevelAndMaskPass) {
    EXPECT_EQ(SetDbgHead("x.cpp", 1), -1);  // level and mask 0: no trace
    SetDbgLevel(2);
    SetDbgMode(kDbgAttach);
    struct Case {
        int level;
        int mask;
        bool written;
    };
    int expected = 0;
    // A level passes up to the one set, here 2, and a mask passes when it shares a bit with the
    // mode. The last row passes through its kDbgAttach bit although kDbgDisk is not enabled.
    for (const Case& c : {Case{1, kDbgAttach, true}, Case{2, kDbgAttach, true}, Case{3, kDbgAttach, false},
                          Case{2, kDbgDisk, false}, Case{2, kDbgAttach | kDbgDisk, true}}) {
        DbgHere();
        // A line held back by level or mask returns -1 and must leave the file's line count as it
        // was.
        EXPECT_EQ(WriteDbgLog(c.level, c.mask, "level %d mask %#x", c.level, c.mask), c.written ? 0 : -1);
        if (c.written) ++expected;
        EXPECT_EQ(static_cast<int>(ReadLines(Trace()).size()), expected) << c.level << " " << c.mask;
    }
    const int line = __LINE__ + 1;
    ASSERT_TRUE(DbgHere());
    ASSERT_EQ(WriteDbgLog(1, kDbgAttach, "attach %s", "ok"), 0);
    ExpectTraceLine(ReadLines(Trace()).back(), kPrgKernel, line, "attach ok");
}

TEST_F(LogTest, ErrorLinesAreCopiedToTheTraceAtLevelOne) {
    SetDbgLevel(1);
    SetDbgMode(kDbgSysLogCopy);
    ErrHere(1104);
    ASSERT_EQ(WriteSysLog("copied"), 0);
    ASSERT_EQ(ReadLines(Trace()).size(), 1u);
    // The copy is the finished error line, letter, stamp and codes included, not a new trace line.
    EXPECT_EQ(ReadLines(Trace())[0], ReadLines(SysLog())[0]);

    // The level stays at 1, so the missing copy bit alone stops the second line from reaching the
    // trace.
    SetDbgMode(kDbgAttach);
    ErrHere(1104);
    ASSERT_EQ(WriteSysLog("not copied"), 0);
    EXPECT_EQ(ReadLines(Trace()).size(), 1u);
}

TEST_F(LogTest, TraceRotatesAtLogSize) {
    int32_t logSizeKb = 1;
    SetLogAttachment(-1, &logSizeKb);
    SetDbgLevel(4);
    SetDbgMode(-1);
    // The existence test comes first because file_size would throw before the first trace line has
    // made the file.
    while (!Exists(Trace()) || std::filesystem::file_size(Trace()) < 1024) {
        DbgHere();
        ASSERT_EQ(WriteDbgLog(1, 1, "%s", std::string(50, 't').c_str()), 0);
    }
    const std::string full = ReadFile(Trace());
    DbgHere();
    ASSERT_EQ(WriteDbgLog(1, 1, "fresh"), 0);
    EXPECT_EQ(ReadFile(Trace() + ".b1"), full);
    EXPECT_EQ(ReadLines(Trace()).size(), 1u);
}

class NoTraceLogTest : public LogTest {
protected:
    int ProgramId() const override { return kPrgStatus; }
};

TEST_F(NoTraceLogTest, ProgramsWithoutTraceWriteNone) {
    // Everything is let through by level and mask, so the program id is what refuses the trace.
    // The write then returns 0, not the -1 of a line that fails the level or mask.
    SetDbgLevel(4);
    SetDbgMode(-1);
    EXPECT_FALSE(DbgHere());
    EXPECT_EQ(WriteDbgLog(1, 1, "nowhere"), 0);
    ErrHere(1);
    EXPECT_EQ(WriteSysLog("error only"), 0);
    EXPECT_EQ(Backups(), std::vector<std::string>{});
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
}

TEST_F(LogTest, KeptHeaderBelongsToTheThread) {
    const int mainLine = __LINE__ + 1;
    ErrHere(11);
    int otherLine = 0;
    // The other thread sets its header and writes between the main thread's header and its write.
    // With one shared header the main line would carry code 22 and the wrong place.
    std::thread([&] {
        otherLine = __LINE__ + 1;
        ErrHere(22);
        WriteSysLog("other");
    }).join();
    WriteSysLog("main");

    const auto lines = ReadLines(SysLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Parse(lines[0], 5).fields.at(3), std::to_string(otherLine));
    // Only the code is compared, since the errno after it is whatever the thread had.
    EXPECT_EQ(Parse(lines[0], 5).fields.at(4).substr(0, 3), "22:");
    EXPECT_EQ(Parse(lines[0], 5).text, "other");
    EXPECT_EQ(Parse(lines[1], 5).fields.at(3), std::to_string(mainLine));
    EXPECT_EQ(Parse(lines[1], 5).fields.at(4).substr(0, 3), "11:");
    EXPECT_EQ(Parse(lines[1], 5).text, "main");
}

class LockedLogTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        ASSERT_EQ(T_IPCInit_6(), 0);
        set_ = T_SemCreat_6(Env().IpcKeyPath.c_str(), 'R', 10);
        ASSERT_GE(set_, 0);
    }
    void TearDown() override {
        // Detached before the set is deleted, so that no later line tries to lock a set that is
        // gone.
        SetLogAttachment(-1, nullptr);
        T_SemDelete_6(set_);
        LogTest::TearDown();
    }
    int set_ = -1;
};

TEST_F(LockedLogTest, AttachedWriterWaitsForMemberFive) {
    SetLogAttachment(set_, nullptr);
    // Hands control over in steps: 1 says the holder has member 5, 2 tells it to let go.
    std::atomic<int> step{0};
    std::thread holder([&] {
        ASSERT_EQ(T_SemP_6(set_, 5), 0);
        step = 1;
        while (step.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(T_SemV_6(set_, 5), 0);
    });
    ASSERT_TRUE(nodetest::WaitUntil([&] { return step.load() == 1; }));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // The header is kept by thread, so it has to be set here and not before the thread starts.
        ErrHere(1);
        EXPECT_EQ(WriteSysLog("after the holder"), 0);
        written = true;
    });
    // Gives the writer time to reach the lock; one that ignored it would have made the file by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written.load());
    EXPECT_FALSE(Exists(SysLog()));
    step = 2;
    holder.join();
    writer.join();
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
    // Released again: this thread can take it.
    EXPECT_EQ(T_SemP_6(set_, 5), 0);
    EXPECT_EQ(T_SemV_6(set_, 5), 0);
}

TEST_F(LockedLogTest, LockFailureWritesNothingButTheStartCommandNeedsNoLock) {
    SetLogAttachment(set_ + 1, nullptr);  // a set this process does not have
    ErrHere(1);
    EXPECT_EQ(WriteSysLog("lost"), -1);
    EXPECT_FALSE(Exists(SysLog()));

    // The unusable set stays attached, so this write can succeed only because the start command's
    // id takes no lock.
    SetLogPrgId(kPrgStart);
    ErrHere(1);
    EXPECT_EQ(WriteSysLog("zor writes without the lock"), 0);
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
}

TEST_F(LockedLogTest, LinesOfManyProcessesStayWhole) {
    constexpr int kChildren = 4;
    constexpr int kLines = 100;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            T_IPCInit_6();
            // The child opens the set that the fixture created, with the same key path, letter and
            // size, so all writers lock the same semaphore.
            const int set = T_SemOpen_6(Env().IpcKeyPath.c_str(), 'R', 10);
            // _exit ends the child without running the parent's test code or destructors; the
            // status tells a failed open (1) from a failed write (2).
            if (set < 0) _exit(1);
            SetLogAttachment(set, nullptr);
            for (int i = 0; i < kLines; ++i) {
                ErrHere(c);
                // The line number keeps the texts different, so none is counted as a repeat, and
                // the filler letter belongs to one child: 'a' for 0 up to 'd' for 3.
                if (WriteSysLog("child %d line %d %s", c, i, std::string(200, 'a' + c).c_str()) != 0) _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = ReadLines(SysLog());
    // 4 children x 100 lines: a lost line or one broken in two would change the 400.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kChildren * kLines));
    std::vector<int> perChild(kChildren, 0);
    for (const auto& line : lines) {
        const ParsedLine p = Parse(line, 5);
        ASSERT_EQ(p.fields.size(), 5u) << line;
        ASSERT_TRUE(IsStamp(p.stamp)) << line;
        // atoi stops at the first colon, so a field such as "2:0:0" gives 2.
        const int c = std::atoi(p.fields[4].c_str());  // the child's number is its code
        ASSERT_TRUE(c >= 0 && c < kChildren) << line;
        // The letter must match the child named in the codes, so a line mixed from two writers
        // fails here.
        const std::string tail = " " + std::string(200, static_cast<char>('a' + c));
        ASSERT_EQ(p.text.rfind("child " + std::to_string(c) + " line ", 0), 0u) << line;
        ASSERT_TRUE(p.text.ends_with(tail)) << line;
        ++perChild[c];
    }
    EXPECT_EQ(perChild, std::vector<int>(kChildren, kLines));
}


// A fault that repeats as fast as a loop turns: a few lines, then a count.
TEST_F(LogTest, ALineRepeatedFastIsCountedNotWritten) {
    for (int i = 0; i < 500; ++i) {
        ErrHere(24);
        // A line that is counted instead of written still returns 0.
        ASSERT_EQ(WriteSysLog("accept failed"), 0);
    }
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("something else"), 0);
    const auto lines = ReadLines(SysLog());
    // How many repeats are written before counting starts is left open; the log just has to stay
    // short.
    ASSERT_LE(lines.size(), 30u);
    EXPECT_NE(lines.back().find("something else"), std::string::npos);
    // The last two lines are the note and the different text that brought it out. With 12 lines in
    // the log, 10 repeats were written and the note must say 490.
    const std::size_t written = lines.size() - 2;
    const std::string note = "repeated " + std::to_string(500 - written) + " more times";
    EXPECT_NE(lines[lines.size() - 2].find(note), std::string::npos) << lines[lines.size() - 2];
}

// The log stays open: a process that ran out of descriptors still says so,
// and another program's rotation is followed.
TEST_F(LogTest, LinesAreWrittenWithNoDescriptorLeftAndFollowARotation) {
    // Opens the log before the fork, so the child inherits a descriptor it can still write to.
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("first"), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        while (dup(0) >= 0) {
        }
        // Taken at once, before a later call can change errno. Status 3 means dup stopped for
        // another reason than a full table, 2 that the line was lost.
        const int exhausted = errno == EMFILE ? 0 : 3;
        ErrHere(24);
        _exit(WriteSysLog("out of descriptors") == 0 ? exhausted : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(ReadFile(SysLog()).find("out of descriptors"), std::string::npos);

    // The open descriptor follows the renamed file, so the writer has to notice that the path no
    // longer leads to it and make a new log; otherwise the next line would land in the moved one.
    std::filesystem::rename(SysLog(), SysLog() + ".moved");
    ErrHere(1);
    ASSERT_EQ(WriteSysLog("after the move"), 0);
    EXPECT_EQ(ReadLines(SysLog()).size(), 1u);
    EXPECT_EQ(ReadFile(SysLog() + ".moved").find("after the move"), std::string::npos);
}

}  // namespace
