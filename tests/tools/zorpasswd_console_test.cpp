// zorpasswd's console: password keys without echo, the terminal put back on
// every way out, menu numbers, and storing a new hash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/passwd_hash.h"
#include "tools/zorpasswd.h"

namespace {

// A pipe whose read end is the console's input and a temporary file its
// output.
class PipeConsole {
public:
    explicit PipeConsole(const std::string& input) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // The whole input is written before anything reads from the pipe, so it must fit into the
        // pipe's buffer or this call would block.
        EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);  // the input ends where the text ends
        console.in = fds[0];
        console.out = std::tmpfile();
    }
    ~PipeConsole() {
        ::close(console.in);
        std::fclose(console.out);
    }
    std::string Output() const {
        std::string text;
        // rewind also writes out pending output, and it is needed between writing to a stream and
        // reading from it.
        std::rewind(console.out);
        for (int c; (c = std::fgetc(console.out)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }
    PasswdConsole console;
};

// Each case makes two reads from the same input. The second shows how much the first one consumed,
// which its own result cannot tell.
struct ReadCase {
    const char* name;
    std::string input;
    PasswdRead result;
    std::string text;     // what was entered (empty unless Entered)
    std::string output;   // after the prompt ">"
    PasswdRead nextResult;
    std::string nextText;  // what the following read gets
};

// gtest finds this function through the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class PasswdInputTest : public testing::TestWithParam<ReadCase> {};

TEST_P(PasswdInputTest, EndsAndReportsAsTheKeysSay) {
    const ReadCase& c = GetParam();
    PipeConsole pipe(c.input);
    PasswdText text;
    ASSERT_EQ(GetPasswdInput(pipe.console, ">", text), c.result);
    EXPECT_EQ(text.View(), c.text);
    PasswdText next;
    EXPECT_EQ(GetPasswdInput(pipe.console, ">", next), c.nextResult);
    EXPECT_EQ(next.View(), c.nextText);
    // The second read adds its own prompt and perhaps a message, so just the beginning of the
    // output is compared.
    EXPECT_EQ(pipe.Output().substr(0, 1 + c.output.size()), ">" + c.output);
}

// Enter alone is a valid empty password, while the end of the input quits even if characters came
// before it. Ctrl-C ends the read at once and leaves "cd" for the next one, whereas a ninth
// character discards everything up to the line end. The input with a zero byte is given with its
// length, because a plain literal would stop at that byte.
INSTANTIATE_TEST_SUITE_P(
    Keys, PasswdInputTest,
    testing::Values(
        ReadCase{"LineFeedEnds", "abc\nrest\n", PasswdRead::Entered, "abc", "", PasswdRead::Entered, "rest"},
        ReadCase{"CarriageReturnEnds", "abc\rx\r", PasswdRead::Entered, "abc", "", PasswdRead::Entered, "x"},
        ReadCase{"EnterAloneIsEmpty", "\n", PasswdRead::Entered, "", "", PasswdRead::Quit, ""},
        ReadCase{"EightCharactersFit", "12345678\n", PasswdRead::Entered, "12345678", "", PasswdRead::Quit, ""},
        ReadCase{"AnyOtherKeyIsKept", std::string("a\x7f\x1b b\0c\n", 9), PasswdRead::Entered,
                 std::string("a\x7f\x1b b\0c", 7), "", PasswdRead::Quit, ""},
        // The rest of the overlong line must not become the next password.
        ReadCase{"NinthCharacterRefusesTheLine", "123456789abc\nnext\n", PasswdRead::Refused, "",
                 "\npassword over len(8) limit.\n", PasswdRead::Entered, "next"},
        ReadCase{"CtrlCQuits", "ab\x03" "cd\n", PasswdRead::Quit, "", "\n", PasswdRead::Entered, "cd"},
        ReadCase{"EndOfInputQuits", "abc", PasswdRead::Quit, "", "\n", PasswdRead::Quit, ""}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The numbers are the results of successive reads. A last 0 in a list usually stands for the read
// after the input has run out.
struct MenuCase {
    const char* name;
    std::string input;
    std::vector<std::int32_t> numbers;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuNumberTest : public testing::TestWithParam<MenuCase> {};

TEST_P(MenuNumberTest, ReadsOneNumberPerLine) {
    const MenuCase& c = GetParam();
    PipeConsole pipe(c.input);
    for (std::int32_t expected : c.numbers) EXPECT_EQ(ReadMenuNumber(pipe.console), expected);
    EXPECT_EQ(pipe.Output(), "");  // nothing echoed by the reader itself
}

// Text without a number and the end of the input both give 0, so a caller cannot tell them apart
// by the value. Numbers beyond 32 bits become the nearest limit instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Lines, MenuNumberTest,
    testing::Values(
        MenuCase{"Plain", "1\n2\n", {1, 2, 0}},
        MenuCase{"BlankLinesAndSpacesAreSkipped", "\n  \t7\n", {7, 0}},
        MenuCase{"SignedNumbers", "-3\n+4\n", {-3, 4}},
        MenuCase{"TextIsZero", "abc\n5\n", {0, 5}},
        // What follows the number on its line is dropped, not read later.
        MenuCase{"RestOfLineIsDropped", "12abc\n3\n", {12, 3}},
        MenuCase{"CarriageReturnLineEnd", "2\r\n1\r\n", {2, 1}},
        MenuCase{"HugeNumbersClamp", "99999999999\n-99999999999\n", {INT_MAX, INT_MIN}},
        MenuCase{"EndOfInputIsZero", "", {0, 0}}),
    [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// A pseudo-terminal whose slave side is the console.
class PtyConsole : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // The settings are saved before any test touches the terminal, as the reference for
        // ExpectOriginalMode.
        ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
        console_.in = slave_;
        // The stream gets a duplicate of the descriptor, so that closing it in TearDown leaves the
        // slave side open to be closed separately.
        console_.out = ::fdopen(::dup(slave_), "w");
        ASSERT_NE(console_.out, nullptr);
    }
    void TearDown() override {
        std::fclose(console_.out);
        ::close(slave_);
        ::close(master_);
    }

    void Type(const std::string& keys) {
        // Bytes written to the master side reach the slave side as if they had been typed on a
        // keyboard.
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What the terminal shows until the text appears (or 20 s pass).
    std::string WaitFor(const std::string& text) {
        std::string shown;
        char buf[256];
        // The limit counts rounds of at most 100 ms each: 200 of them make 20 seconds.
        for (int waited = 0; shown.find(text) == std::string::npos && waited < 200; ++waited) {
            pollfd p{master_, POLLIN, 0};
            // A round without output is not a failure; the loop polls again until its rounds are
            // used up.
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            // What is read here is gone from the terminal, so a caller that wants the whole screen
            // has to collect the results of successive calls.
            shown.append(buf, static_cast<std::size_t>(n));
        }
        return shown;
    }
    // What the terminal shows until it has been quiet for a moment.
    std::string Screen() {
        std::string shown;
        char buf[256];
        // Output counts as finished when nothing has arrived for 200 ms.
        for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 200) > 0;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
        return shown;
    }

    // One read, with the keys typed only once its prompt shows, as a user
    // would type them.
    PasswdRead ReadTyped(const std::string& prompt, const std::string& keys, PasswdText& text,
                         std::string& screen) {
        PasswdRead result = PasswdRead::Quit;
        // The read blocks until keys arrive, so it runs in its own thread while this one plays the
        // user.
        std::thread reader([&] { result = GetPasswdInput(console_, prompt, text); });
        // Keys sent sooner could reach the terminal while it still echoes. The tests rely on echo
        // being off by the time the prompt shows.
        screen += WaitFor(prompt);
        Type(keys);
        // The result and the text are written by the other thread and may be looked at only after
        // the join.
        reader.join();
        return result;
    }

    void ExpectOriginalMode() {
        termios now{};
        ASSERT_EQ(::tcgetattr(slave_, &now), 0);
        // The comparison covers the fields where echo, line mode, signal keys and the conditions
        // for a read to return are set.
        EXPECT_EQ(now.c_lflag, original_.c_lflag);
        EXPECT_EQ(now.c_iflag, original_.c_iflag);
        EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
        EXPECT_EQ(now.c_cc[VTIME], original_.c_cc[VTIME]);
    }

    int master_ = -1, slave_ = -1;
    termios original_{};
    PasswdConsole console_;
};

TEST_F(PtyConsole, KeyModeTurnsEchoLinesAndSignalsOffAndBack) {
    // A new pseudo-terminal has to start with echo and line mode on, or the checks below would
    // pass without the guard doing anything.
    ASSERT_TRUE(original_.c_lflag & ECHO);
    ASSERT_TRUE(original_.c_lflag & ICANON);
    {
        PasswdKeyMode keys(slave_);
        {
            PasswdKeyMode nested(slave_);
        }
        // The inner guard ending must not turn echo back on.
        termios now{};
        ASSERT_EQ(::tcgetattr(slave_, &now), 0);
        // With ISIG off, Ctrl-C arrives as the byte 0x03 instead of raising a signal, and with
        // ICANON off keys arrive without waiting for a line end.
        EXPECT_EQ(now.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(now.c_cc[VMIN], 1);
    }
    ExpectOriginalMode();
}

TEST_F(PtyConsole, TypedPasswordIsNeverShown) {
    PasswdText text;
    std::string screen;
    ASSERT_EQ(ReadTyped("Old password:", "s3cr3t!\r", text, screen), PasswdRead::Entered);
    EXPECT_EQ(text.View(), "s3cr3t!");
    // Screen adds whatever is shown after the read has returned. Nothing but the prompt may be
    // there, not even a line break for the Enter key.
    EXPECT_EQ(screen + Screen(), "Old password:");
    ExpectOriginalMode();
}

TEST_F(PtyConsole, CtrlCKeyQuitsAndRestoresTheTerminal) {
    PasswdText text;
    std::string screen;
    ASSERT_EQ(ReadTyped(">", "ab\x03", text, screen), PasswdRead::Quit);
    // The two characters typed before Ctrl-C must not be left in the text.
    EXPECT_EQ(text.Size(), 0u);
    // The line break is written as "\n", and the terminal's output processing turns it into
    // "\r\n".
    EXPECT_EQ(screen + Screen(), ">\r\n");
    ExpectOriginalMode();
}

TEST_F(PtyConsole, OverlongPasswordDropsWhatWasTypedAhead) {
    PasswdText text;
    std::string screen;
    ASSERT_EQ(ReadTyped(">", "123456789xyz\r", text, screen), PasswdRead::Refused);
    // The message is taken off the terminal before the second read starts, so the collected screen
    // keeps its order.
    screen += WaitFor("limit.\r\n");
    ASSERT_EQ(ReadTyped(">", "ok\r", text, screen), PasswdRead::Entered);
    EXPECT_EQ(text.View(), "ok");
    // Two prompts with the message between them: neither the digits nor the "xyz" typed after them
    // may show up.
    EXPECT_EQ(screen + Screen(), ">\r\npassword over len(8) limit.\r\n>");
    ExpectOriginalMode();
}

TEST_F(PtyConsole, SignalWhileEchoIsOffRestoresTheTerminal) {
    // Through this pipe the child reports that its guard is in place. Without it, the signal could
    // arrive before echo is off.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            PasswdKeyMode keys(slave_);
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            // The child never leaves this block, so the guard's destructor does not run and the
            // terminal can be restored only while the signal is handled.
            for (;;) ::pause();
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        termios during{};
        // The settings belong to the terminal and not to a process, so the parent sees what the
        // child has changed.
        ASSERT_EQ(::tcgetattr(slave_, &during), 0);
        EXPECT_EQ(during.c_lflag & ECHO, 0u);
        ASSERT_EQ(::kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The process must still die from the signal itself, because a parent such as a shell
        // learns the cause from this status. A handler that merely exited would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        ExpectOriginalMode();
    }
    ::close(ready[0]);
    ::close(ready[1]);
}

// StoreNodePasswd over a configuration loaded in this process.
class StorePasswd : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorpasswd-store-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/KeshUser.Conf";
        // One DownNode record is enough to make DownNodes()[0] exist. No password is given, so the
        // password fields start out empty.
        std::ofstream(path_) << "[System]\n[SelfNode]\nLocalNodeName = N0\n"
                                "[DownNode]\n[DownNodeRecord]\nDownName = D1\n";
        // The configuration is shared by the whole process, so records of an earlier test are
        // dropped before the schema is installed and the file is loaded.
        FreeConfigRecords();
        InstallConfigSchema();
        ASSERT_EQ(LoadConfigText(path_.c_str()), 0);
    }
    void TearDown() override {
        FreeConfigRecords();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, path_;
};

TEST_F(StorePasswd, GoodSaveKeepsTheNewHashInMemoryAndFile) {
    const std::string hash = NodePasswdHash("abc");
    ASSERT_EQ(StoreNodePasswd(DownNodes()[0].DownPassword, hash, path_.c_str()), 0);
    EXPECT_EQ(std::string(DownNodes()[0].DownPassword), hash);
    // Dropping the records and loading again makes sure that the value compared next comes from
    // the file and not from memory.
    FreeConfigRecords();
    ASSERT_EQ(LoadConfigText(path_.c_str()), 0);
    EXPECT_EQ(std::string(DownNodes()[0].DownPassword), hash);
    // Storing the password of one node must leave the local password untouched.
    EXPECT_EQ(CfgSystem()->LocalPassword[0], '\0');
}

TEST_F(StorePasswd, FailedSaveGivesTheFieldItsOldValueBack) {
    const std::string old = NodePasswdHash("old");
    std::strcpy(CfgSystem()->LocalPassword, old.c_str());
    // The directory "gone" is never created, so the save has nowhere to write.
    const std::string missingDir = dir_ + "/gone/KeshUser.Conf";
    EXPECT_EQ(StoreNodePasswd(CfgSystem()->LocalPassword, NodePasswdHash("new"), missingDir.c_str()), -1);
    EXPECT_EQ(std::string(CfgSystem()->LocalPassword), old);
    // No byte of the new hash is left behind the old one.
    char expected[PasswdFieldSize] = {};
    std::strcpy(expected, old.c_str());
    // The string comparison above stops at the first zero byte. This one covers the whole field,
    // whose bytes after the old hash have to be zero.
    EXPECT_EQ(std::memcmp(CfgSystem()->LocalPassword, expected, PasswdFieldSize), 0);
}

}  // namespace
