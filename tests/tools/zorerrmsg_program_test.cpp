// zorerrmsg run as a program: its exact output, messages and exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/zorerrmsg_catalogue.h"

namespace {

namespace fs = std::filesystem;

// Starts the zorerrmsg executable as a child process and compares its stdout, stderr and exit code
// with exact expectations. The fixture gives each test a fresh temporary directory that serves as
// the program's home, holding the catalogue the test writes as well as the captured output. Start
// redirects both streams to files, while OnTerminal gives the child a pseudo-terminal, because the
// program converts its texts for a terminal and leaves them in GBK otherwise. The catalogue has to
// be written before the program is started. One test calls GbkToCharset directly, without a child
// process.
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ZorErrMsg : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorerrmsg-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the directory's real name is
        // in the pattern only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override { fs::remove_all(home_); }

    void WriteCatalogue(const std::string& content) {
        // The temporary stream is destroyed at the end of the statement, which writes the file out
        // and closes it before the program can be started. An earlier catalogue is replaced.
        std::ofstream(home_ / "errormsg.xml", std::ios::binary) << content;
    }

    // Runs the program with the given arguments; home unset leaves ZORHOMEDIR out.
    RunResult Start(std::vector<std::string> args, std::optional<std::string> home) {
        // Both files are truncated by each run, so a second run in the same test does not see the
        // output of the first.
        const fs::path outPath = home_ / "stdout", errPath = home_ / "stderr";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // The child leaves with _exit, which skips the exit handlers and stdio buffers it
            // inherited from the test process. Code 126 marks a failed redirection and 127 a
            // failed exec.
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
            // The environment is changed after the fork, so the test process keeps its own.
            // Without the other branch, a ZORHOMEDIR inherited from the caller would reach the
            // program.
            if (home) ::setenv("ZORHOMEDIR", home->c_str(), 1);
            else ::unsetenv("ZORHOMEDIR");
            // execv wants writable pointers and a null at the end. The pointers refer to the
            // strings in args, which must not change from here on.
            std::vector<char*> argv{const_cast<char*>(ZORERRMSG_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ZORERRMSG_PATH, argv.data());
            ::_exit(127);
        }
        RunResult run;
        int status = 0;
        // The files are complete only when the child has ended, so the wait comes before reading
        // them.
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal leaves the exit code at -1, which no test expects.
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        return run;
    }
    RunResult Start(std::vector<std::string> args) { return Start(std::move(args), home_.string()); }

    // Runs the program on a terminal in the given locale; what the terminal
    // got, with its "\r\n" line ends back to "\n".
    std::string OnTerminal(std::vector<std::string> args, const char* locale) {
        int master = -1;
        // The new terminal becomes stdin, stdout and stderr of the child, so error messages arrive
        // in the same stream as normal output.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::setenv("ZORHOMEDIR", home_.c_str(), 1);
            ::setenv("LC_ALL", locale, 1);
            std::vector<char*> argv{const_cast<char*>(ZORERRMSG_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ZORERRMSG_PATH, argv.data());
            ::_exit(127);
        }
        std::string seen;
        if (pid < 0) return seen;
        char chunk[512];
        // On Linux, reading the master side fails once the child has closed the terminal, and that
        // ends the loop just as a count of 0 would. Reading comes before the wait, since a child
        // with a full terminal buffer would block and never end.
        for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) seen.append(chunk, static_cast<size_t>(n));
        ::close(master);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // Erasing one byte at the match removes the carriage return and keeps the newline.
        for (std::size_t at; (at = seen.find("\r\n")) != std::string::npos;) seen.erase(at, 1);
        return seen;
    }

    fs::path home_;
};

// GBK texts of the output.
const std::string kPromptNumber = "\xCC\xE1\xCA\xBE\xD0\xC5\xCF\xA2\xB1\xE0\xBA\xC5";  // prompt message number
const std::string kTypeError = "\xC0\xE0\xD0\xCD\xA3\xBA\xB3\xF6\xB4\xED\xD0\xC5\xCF\xA2";  // type: error message
const std::string kTypeWarning = "\xC0\xE0\xD0\xCD\xA3\xBA\xBE\xAF\xB8\xE6\xD0\xC5\xCF\xA2";  // type: warning message
const std::string kBrief = "\xBC\xF2\xC3\xF7\xBD\xE2\xCA\xCD\xA3\xBA";   // brief explanation:
const std::string kDetail = "\xCF\xEA\xCF\xB8\xD0\xC5\xCF\xA2\xA3\xBA";  // details:
const std::string kInvalid = "\xCE\xDE\xD0\xA7\xD0\xC5\xCF\xA2\xB1\xE0\xBA\xC5";    // invalid message number

TEST_F(ZorErrMsg, PrintsTheEntryByteForByte) {
    std::string chinese;  // 50 characters: 100 bytes
    for (int i = 0; i < 25; ++i) chinese += "\xBA\xBA\xD7\xD6";
    const std::string comment(200, 'c');
    WriteCatalogue("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<N0006>wrong</N0006>\n"
                   "<N0007>\n<type>E</type>\n<comment>" + comment + "</comment>\n<errormesg>x" +
                   chinese + "\nend</errormesg>\n</N0007>\n");
    const RunResult run = Start({"7"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // The label in front of a text does not count towards the line width: 80 bytes of the comment
    // follow it on the same line. In the details, "x" and 78 bytes make 79, because one more byte
    // would split a character. The other 22 bytes follow, up to the text's own newline.
    const std::string expected =
        "\n****** Pelmorix " + kPromptNumber + ": [7] \n\n" +
        kTypeError + "\n\n\n" +
        kBrief + std::string(80, 'c') + "\n" + std::string(80, 'c') + "\n" + std::string(40, 'c') + "\n\n" +
        kDetail + "x" + chinese.substr(0, 78) + "\n" + chinese.substr(78) + "\nend\n\n" +
        "\n";
    EXPECT_EQ(run.out, expected);
}

TEST_F(ZorErrMsg, WideNumbersUseAllTheirDigits) {
    WriteCatalogue("<N1234>x</N1234><N12345><type>W</type><comment>c</comment>"
                   "<errormesg>d</errormesg></N12345>");
    // The entry for 1234 comes first in the catalogue and must not be taken for 12345.
    const RunResult run = Start({"12345"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "\n****** Pelmorix " + kPromptNumber + ": [12345] \n\n" + kTypeWarning +
                           "\n\n\n" + kBrief + "c\n\n" + kDetail + "d\n\n\n");
}

TEST_F(ZorErrMsg, UnknownNumberIsInvalid) {
    WriteCatalogue("<N0007><type>E</type><comment>c</comment><errormesg>d</errormesg></N0007>");
    RunResult run = Start({"42"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kInvalid + " [42]\n");

    // The argument is quoted as it was typed, letter included.
    run = Start({"4x"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kInvalid + " [4x]\n");
}

TEST_F(ZorErrMsg, MissingCatalogueOrHome) {
    // No catalogue has been written here, so the home exists but is empty. The run below, without
    // any home, has to give the same message.
    RunResult run = Start({"7"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Open errormsg.xml failed\n");

    run = Start({"7"}, std::nullopt);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Open errormsg.xml failed\n");
}

TEST_F(ZorErrMsg, UsageNeedsExactlyOneArgument) {
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"1", "2"}}) {
        const RunResult run = Start(args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        // The program is started with its full path as argument 0, and the usage text repeats it.
        EXPECT_EQ(run.err, std::string("\nUsage: ") + ZORERRMSG_PATH + "  errno\n");
    }
}

TEST_F(ZorErrMsg, HelpPrintsTheUsageAndSucceedsWithoutAHome) {
    const RunResult run = Start({"--help"}, std::nullopt);
    EXPECT_EQ(run.exitCode, 0);
    // Usage that was asked for goes to stdout with exit code 0, whereas a wrong argument count
    // sends the same text to stderr with exit code 1.
    EXPECT_EQ(run.out, std::string("\nUsage: ") + ZORERRMSG_PATH + "  errno\n");
    EXPECT_EQ(run.err, "");
}

// A terminal in a UTF-8 locale shows the texts in UTF-8; a pipe or file gets
// the catalogue's GBK bytes whatever the locale.
TEST_F(ZorErrMsg, GbkTextsAreConvertedOnlyForATerminalOfAnotherCharset) {
    const std::string gbkChinese = "\xBA\xBA\xD7\xD6";  // two characters
    const std::string utf8Chinese = "\xE6\xB1\x89\xE5\xAD\x97";
    const std::string utf8PromptNumber = "\xE6\x8F\x90\xE7\xA4\xBA\xE4\xBF\xA1\xE6\x81\xAF"
                                         "\xE7\xBC\x96\xE5\x8F\xB7";
    WriteCatalogue("<N0007><type>E</type><comment>" + gbkChinese + "</comment><errormesg>d</errormesg></N0007>");

    const std::string shown = OnTerminal({"7"}, "C.UTF-8");
    EXPECT_NE(shown.find("Pelmorix " + utf8PromptNumber + ": [7]"), std::string::npos) << shown;
    EXPECT_NE(shown.find(utf8Chinese), std::string::npos) << shown;
    // The converted text has to replace the GBK bytes, not appear beside them.
    EXPECT_EQ(shown.find(gbkChinese), std::string::npos) << shown;

    ::setenv("LC_ALL", "C.UTF-8", 1);
    // Start leaves LC_ALL alone, so the child inherits the value just set here. The locale is
    // UTF-8 as on the terminal above, and the redirected output is what makes the difference.
    const RunResult piped = Start({"7"});
    ::unsetenv("LC_ALL");
    EXPECT_NE(piped.out.find(kPromptNumber), std::string::npos);
    EXPECT_NE(piped.out.find(gbkChinese), std::string::npos);

    // The error texts too.
    const std::string invalid = OnTerminal({"42"}, "C.UTF-8");
    EXPECT_NE(invalid.find("\xE6\x97\xA0\xE6\x95\x88"), std::string::npos) << invalid;  // "invalid"
}

TEST(GbkToCharset, ConvertsAndMarksWhatCannotBeShown) {
    // Whatever cannot be shown becomes one question mark per character, not per byte: two bytes
    // 0xFF give a single one, and so does a lead byte at the end. The literal is split before "b"
    // because that letter would otherwise be read as part of the hex escape.
    const struct {
        std::string gbk;
        const char* charset;
        std::string shown;
    } cases[] = {
        {"ab\xBA\xBA", "UTF-8", "ab\xE6\xB1\x89"},
        {"\xBA\xBA", "GB18030", "\xBA\xBA"},
        {"a\xFF\xFF" "b", "UTF-8", "a?b"},        // no GBK character
        {"a\xBA", "UTF-8", "a?"},                   // cut in its middle
        {"\xBA\xBAz", "ANSI_X3.4-1968", "?z"},     // not in the charset
        {"\xBA\xBA", "NO-SUCH-CHARSET", "\xBA\xBA"},  // unknown: unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(GbkToCharset(c.gbk, c.charset), c.shown) << c.charset;
}

TEST_F(ZorErrMsg, MalformedCatalogueFailsWithItsReason) {
    const struct {
        const char* catalogue;
        const char* err;
    } cases[] = {
        {"<N0007><comment>c</comment><type>E</type><errormesg>d</errormesg></N0007>",
         "Incorrect order\n"},
        {"<N0007></type>E<type><comment>c</comment><errormesg>d</errormesg></N0007>",
         "Illeagle order\n"},
        {"<N0007><type>E</type><comment>c</comment><errormesg>d</errormesg>",
         "Element <N0007> has no closing tag\n"},
    };
    for (const auto& c : cases) {
        WriteCatalogue(c.catalogue);
        const RunResult run = Start({"7"});
        EXPECT_EQ(run.exitCode, 1) << c.catalogue;
        // Empty stdout means that the entry is checked in full before its first line is printed.
        EXPECT_EQ(run.out, "") << c.catalogue;
        EXPECT_EQ(run.err, c.err) << c.catalogue;
    }
}

TEST_F(ZorErrMsg, UnreadableCatalogueIsReported) {
    // A directory can be opened for reading, but reading from it fails with error 21 (EISDIR) on
    // Linux. This reaches the read error without depending on file permissions, which root would
    // bypass.
    fs::create_directory(home_ / "errormsg.xml");
    const RunResult run = Start({"7"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "fread failed,errno=21\n");
}

TEST_F(ZorErrMsg, BuildTreeServesAsHome) {
    // The temporary home is not used here: the build root itself has to hold an errormsg.xml with
    // these two numbers.
    const RunResult run = Start({"9999"}, std::string(ZOR_BUILD_ROOT));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("[9999]"), std::string::npos);
    EXPECT_EQ(Start({"1101"}, std::string(ZOR_BUILD_ROOT)).exitCode, 0);
}

}  // namespace
