// zorpasswd run as a program on a pseudo-terminal, as an administrator
// would: its dialogue, what it writes into KeshUser.Conf, and that no
// password ever shows on the screen or lands in the file in clear.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_load.h"
#include "config/keshuser_schema.h"
#include "node/passwd_hash.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// passes when there is no file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment of a node rooted in a temporary directory; a variable
// mapped to nullopt is removed.
using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs in the child just before the program starts.
using ChildSetup = std::function<void()>;

// Entries are applied in order, so a later entry for the same name wins; ZorPasswdSetup counts on
// this when it appends a removal to the full list. Runs only in a forked child and ends it with
// 127 if the program cannot be started.
[[noreturn]] void ExecPasswd(const EnvVars& env, const ChildSetup& setup) {
    for (const auto& [name, value] : env) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    // Runs after the fork, so a limit or signal disposition set here touches the child alone; both
    // resource limits and ignored signals last through execv.
    if (setup) setup();
    char* argv[] = {const_cast<char*>(ZORPASSWD_PATH), nullptr};
    ::execv(ZORPASSWD_PATH, argv);
    ::_exit(127);
}

// The exit code, or -1 when the program had to be killed.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// zorpasswd on its own pseudo-terminal. The test keeps the terminal's slave
// side open, so the terminal's settings can be read after the program ends.
class PtySession {
public:
    // If no pseudo-terminal can be opened, no child is started and pid_ stays -1; the first Expect
    // or Type then fails the test.
    PtySession(const EnvVars& env, const ChildSetup& setup = {}) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        ::tcgetattr(slave_, &original_);
        // The settings were read into original_ before the fork, so the program cannot have
        // changed them yet.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            // login_tty starts a new session with this terminal as its controlling one and as
            // standard input, output and error. It closes the descriptor it is given, hence the
            // duplicate: slave_ itself stays open for the close that follows.
            if (::login_tty(::dup(slave_)) != 0) ::_exit(126);
            ::close(slave_);
            ExecPasswd(env, setup);
        }
    }
    // An assertion can leave a test in the middle of the dialogue, so a program still running is
    // killed and reaped here. Once Finish has reaped it the pid may belong to another process, and
    // ended_ keeps the kill away from it.
    ~PtySession() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    // A copy would close the same descriptors and kill the same child a second time.
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Waits until the program has shown the text after what the last wait
    // found (line ends as the program wrote them); false after 20 s.
    bool Expect(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            // The search starts at seen_, so a menu shown earlier cannot satisfy a later wait for
            // the same menu. Each round searches that whole stretch again because the text may
            // arrive split over several reads.
            std::size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            // The deadline counts only when a pump brought nothing, so output that is already
            // waiting gets searched before the wait is given up.
            if (!Pump(100) && std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "never shown: [" << text << "]\nscreen:\n" << screen_.substr(seen_);
                return false;
            }
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Keys enter through the master side, as from a keyboard, so Enter is "\r" here and not "\n".
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits for the program's end (30 s at most); its exit code.
    int Finish() {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        // With WNOHANG the call gives 0 while the program runs. The loop keeps reading meanwhile,
        // since a program blocked on a full terminal buffer could never end.
        while (::waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "zorpasswd did not end";
                // ended_ is still false here, so the destructor kills the program.
                return -1;
            }
            Pump(50);
        }
        ended_ = true;
        // Output written just before the end may still be in the terminal. It is read without
        // waiting until nothing is left, so that Screen() is complete.
        while (Pump(0)) {
        }
        return ExitCode(status_);
    }
    // The raw wait status, for telling which signal ended the program; Finish gives -1 for any of
    // them. It means something only after Finish.
    int Status() const { return status_; }
    // Everything shown, "\r\n" turned back into "\n".
    const std::string& Screen() const { return screen_; }

    // Whether the terminal is in the mode the program found it in.
    bool TerminalRestored() const {
        // Compares the flags that hold echo and line mode, the input flags and the minimum read
        // count; other settings may differ unnoticed. Works after the program's end because slave_
        // is still open.
        termios now{};
        return ::tcgetattr(slave_, &now) == 0 && now.c_lflag == original_.c_lflag &&
               now.c_iflag == original_.c_iflag && now.c_cc[VMIN] == original_.c_cc[VMIN];
    }

private:
    // Reads what the terminal shows; false when nothing came within the wait.
    bool Pump(int waitMs) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        char buf[512];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        // The terminal sends "\r\n" for each "\n" the program writes. Dropping every "\r" lets the
        // expected texts be written with plain "\n".
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] != '\r') screen_.push_back(buf[i]);
        return true;
    }

    // -1 means not open, and the destructor then leaves it alone.
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    termios original_{};
    std::string screen_;
    // Index in screen_ just past the last text Expect found. It only moves forward.
    std::size_t seen_ = 0;
};

const std::string kTypeMenu = "\n\nselect node type(1-2), 0 to quit\n 1: LocalNode\n 2: DnNode\n";
const std::string kSuccess = "\nPasswd successfully changed.\n";

// Passwords the tests type; none of them may show anywhere.
const std::vector<std::string> kSecrets = {"Qz7!wxYv", "oldPw42", "n3wSecr", "typo-Pw", "Kx9#mmRq"};

class ZorPasswd : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's inside the string itself, so pattern holds the real directory
        // name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zorpasswd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* dir : {"home", "conf", "log", "files", "msg"}) fs::create_directory(root_ / dir);
        // The two variables without a value are removed, so that settings of the shell running the
        // tests do not reach the program.
        env_ = {{"ZORHOMEDIR", (root_ / "home").string()}, {"ZORCONFDIR", (root_ / "conf").string()},
                {"ZORLOGDIR", (root_ / "log").string()},   {"ZORFILESDIR", (root_ / "files").string()},
                {"ZORMSGDIR", (root_ / "msg").string()},   {"ZORSNDFILESDIR", std::nullopt},
                {"ZORRCVFILESDIR", std::nullopt}};
    }
    void TearDown() override {
        FreeConfigRecords();
        fs::remove_all(root_);
    }

    fs::path Conf() const { return root_ / "conf" / "KeshUser.Conf"; }

    // A node N0 with the local password (a hash, or empty) and down-nodes
    // given as name and hash.
    void WriteConf(const std::string& localHash, const std::vector<std::pair<std::string, std::string>>& down = {}) {
        // An empty hash leaves its line out of the file altogether, which is the state of a node
        // that never had a password.
        std::string text = "[System]\n[SelfNode]\nLocalNodeName = N0\n";
        if (!localHash.empty()) text += "LocalPassword = " + localHash + "\n";
        if (!down.empty()) text += "[DownNode]\n";
        for (const auto& [name, hash] : down) {
            text += "[DownNodeRecord]\nDownName = " + name + "\n";
            if (!hash.empty()) text += "DownPassword = " + hash + "\n";
        }
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a program is started on it.
        std::ofstream(Conf(), std::ios::binary) << text;
    }

    // Holds copies, so the values stay usable after the configuration records are freed.
    struct Passwords {
        std::string local;
        std::vector<std::string> down;
    };
    // The password fields as the configuration engine reads the file back.
    Passwords ReadBack() {
        // Records of an earlier load are dropped first, and the schema is installed before the
        // load that needs it. A failed load is reported, and the result may then be empty, so an
        // empty password alone proves little.
        FreeConfigRecords();
        InstallConfigSchema();
        Passwords result;
        EXPECT_EQ(LoadConfigText(Conf().c_str()), 0);
        if (System* sys = CfgSystem()) result.local = sys->LocalPassword;
        for (const DownNodeRecord& node : DownNodes()) result.down.emplace_back(node.DownPassword);
        FreeConfigRecords();
        return result;
    }

    // No typed password on the screen, in the file or in the error log.
    void ExpectNoClearPassword(const std::string& screen) {
        // Looks for the kSecrets entries only. A test that types another password has to search
        // for it itself, as the one with "12345678" does.
        const std::string file = ReadFile(Conf());
        const std::string log = ReadFile(root_ / "log" / "Pelmorix.sys");
        for (const std::string& secret : kSecrets) {
            EXPECT_EQ(screen.find(secret), std::string::npos) << secret;
            EXPECT_EQ(file.find(secret), std::string::npos) << secret;
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }

    // Runs the dialogue for one node: old password, then the new one twice.
    static void ChangeTo(PtySession& s, const std::string& old, const std::string& pw) {
        // A failed assertion returns from this helper only; the caller carries on and fails at its
        // next Expect. An empty old or new password is just the Enter key.
        ASSERT_TRUE(s.Expect("Old password:"));
        s.Type(old + "\r");
        ASSERT_TRUE(s.Expect("\nNew password:"));
        s.Type(pw + "\r");
        ASSERT_TRUE(s.Expect("\nRe-enter password:"));
        s.Type(pw + "\r");
    }

    fs::path root_;
    EnvVars env_;
};

TEST_F(ZorPasswd, SetsTheLocalPasswordWhereThereWasNone) {
    WriteConf("");
    // The node belongs to its own user; the change runs as root (when the
    // tests do) and leaves the file to that user, with its mode.
    ASSERT_EQ(::chmod(Conf().c_str(), 0640), 0);
    // Giving a file to another user takes root, so the ownership part is left out for other users.
    // The two ids differ, which would expose a swap of owner and group.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Conf().c_str(), 4321, 4322), 0);
    }
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ASSERT_TRUE(s.Expect("you select node type is [LocalNode]\n\nChanging password for node [N0]\n"));
    ChangeTo(s, "", kSecrets[0]);
    // Success and menu are awaited as one text, so nothing may be printed between them.
    ASSERT_TRUE(s.Expect(kSuccess + kTypeMenu));
    s.Type("0\r");
    EXPECT_EQ(s.Finish(), 0);

    // Comparing with a fresh hash works because the same password gives the same hash each time.
    EXPECT_EQ(ReadBack().local, NodePasswdHash(kSecrets[0]));
    struct stat st {};
    ASSERT_EQ(::stat(Conf().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_TRUE(s.TerminalRestored());
    ExpectNoClearPassword(s.Screen());
}

TEST_F(ZorPasswd, RefusesAWrongOldPasswordAndANinthCharacter) {
    WriteConf(NodePasswdHash(kSecrets[1]));
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ASSERT_TRUE(s.Expect("Old password:"));
    s.Type(kSecrets[4] + "\r");
    // The message and the new prompt in one text show that the question is repeated without going
    // back to the menu.
    ASSERT_TRUE(s.Expect("\nOld password incorrect.\nOld password:"));
    s.Type("\r");  // no password is not the stored one either
    ASSERT_TRUE(s.Expect("\nOld password incorrect.\nOld password:"));
    s.Type(kSecrets[1] + "\r");
    ASSERT_TRUE(s.Expect("\nNew password:"));
    // Nine characters are one over the limit of 8; the eight typed next are the longest password
    // accepted.
    s.Type("123456789\r");
    ASSERT_TRUE(s.Expect("\npassword over len(8) limit.\n\nNew password:"));
    s.Type("12345678\r");
    ASSERT_TRUE(s.Expect("\nRe-enter password:"));
    s.Type("12345678\r");
    ASSERT_TRUE(s.Expect(kSuccess + kTypeMenu));
    s.Type("0\r");
    EXPECT_EQ(s.Finish(), 0);

    EXPECT_EQ(ReadBack().local, NodePasswdHash("12345678"));
    // "1234567" begins both typed passwords, so one search catches an echo of either, even one cut
    // short.
    EXPECT_EQ(s.Screen().find("1234567"), std::string::npos);
    ExpectNoClearPassword(s.Screen());
}

TEST_F(ZorPasswd, ChangesOneDownNodeAndAsksAgainWhenTheNewPasswordsDiffer) {
    const std::string d1 = NodePasswdHash(kSecrets[1]);
    // Both nodes start with the same password, so only the chosen index decides which one changes.
    WriteConf("", {{"DN1", d1}, {"DN2", NodePasswdHash(kSecrets[1])}});
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("2\r");
    const std::string dnMenu = "\n\nselect DnNode index(1-2), 0 to quit\n 1: DN1\n 2: DN2\n";
    ASSERT_TRUE(s.Expect("you select node type is [DnNode]\n" + dnMenu));
    // One past the last index of a two-node list.
    s.Type("3\r");
    ASSERT_TRUE(s.Expect("input value [3] error.\n" + dnMenu));
    s.Type("2\r");
    ASSERT_TRUE(s.Expect("you select node type is [DN2]\n\nChanging password for node [DN2]\nOld password:"));
    s.Type(kSecrets[1] + "\r");
    ASSERT_TRUE(s.Expect("\nNew password:"));
    s.Type(kSecrets[2] + "\r");
    ASSERT_TRUE(s.Expect("\nRe-enter password:"));
    s.Type(kSecrets[3] + "\r");
    // After a mismatch only the new password is asked for again; the old one stays accepted.
    ASSERT_TRUE(s.Expect("\nNew password not match.\n\nNew password:"));
    s.Type(kSecrets[2] + "\r");
    ASSERT_TRUE(s.Expect("\nRe-enter password:"));
    s.Type(kSecrets[2] + "\r");
    ASSERT_TRUE(s.Expect(kSuccess + dnMenu));
    // The first 0 leaves the node menu for the type menu, and the second one ends the program.
    s.Type("0\r");
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("0\r");
    EXPECT_EQ(s.Finish(), 0);

    Passwords p = ReadBack();
    EXPECT_EQ(p.local, "");
    ASSERT_EQ(p.down.size(), 2u);
    // Index 2 in the menu is down[1] here; DN1 at down[0] must keep its old hash.
    EXPECT_EQ(p.down[0], d1);
    EXPECT_EQ(p.down[1], NodePasswdHash(kSecrets[2]));
    EXPECT_TRUE(s.TerminalRestored());
    ExpectNoClearPassword(s.Screen());
}

TEST_F(ZorPasswd, EmptyNewPasswordIsWrittenAsNULL) {
    WriteConf(NodePasswdHash(kSecrets[1]), {{"DN1", ""}});
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ChangeTo(s, kSecrets[1], "");
    ASSERT_TRUE(s.Expect(kSuccess + kTypeMenu));
    s.Type("0\r");
    EXPECT_EQ(s.Finish(), 0);

    const std::string file = ReadFile(Conf());
    EXPECT_NE(file.find("LocalPassword = NULL"), std::string::npos) << file;
    // DN1 had no password line and was not touched in the dialogue, so this line shows that the
    // save writes the fields of other nodes too.
    EXPECT_NE(file.find("DownPassword = NULL"), std::string::npos) << file;
    Passwords p = ReadBack();
    // NULL in the file reads back as an empty password, not as the word.
    EXPECT_EQ(p.local, "");
    EXPECT_EQ(p.down, std::vector<std::string>{""});
}

TEST_F(ZorPasswd, NoDownNodesAndBadChoicesGoBackToTheMenu) {
    WriteConf("");
    const std::string before = ReadFile(Conf());
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("2\r");
    ASSERT_TRUE(s.Expect("you select node type is [DnNode]\nno DnNode to change.\n" + kTypeMenu));
    s.Type("7\r");
    ASSERT_TRUE(s.Expect("input value [7] error.\n" + kTypeMenu));
    s.Type("-1\r");
    ASSERT_TRUE(s.Expect("input value [-1] error.\n" + kTypeMenu));
    s.Type("quit\r");  // not a number: 0
    EXPECT_EQ(s.Finish(), 0);
    // Equal byte for byte: a save would have added at least a password line.
    EXPECT_EQ(ReadFile(Conf()), before);
}

TEST_F(ZorPasswd, CtrlCQuitsWithZeroAndChangesNothing) {
    WriteConf(NodePasswdHash(kSecrets[1]));
    const std::string before = ReadFile(Conf());
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ASSERT_TRUE(s.Expect("Old password:"));
    s.Type(kSecrets[1] + "\r");
    ASSERT_TRUE(s.Expect("\nNew password:"));
    // The byte 3 is what Ctrl-C sends, here in the middle of a password with no Enter before it.
    // The expected 0 means a normal exit, since death by SIGINT would give -1.
    s.Type("abc\x03");
    EXPECT_EQ(s.Finish(), 0);
    EXPECT_EQ(ReadFile(Conf()), before);
    EXPECT_TRUE(s.TerminalRestored());
}

TEST_F(ZorPasswd, KillWhileEchoIsOffRestoresTheTerminal) {
    WriteConf("");
    PtySession s(env_);
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ASSERT_TRUE(s.Expect("Old password:"));
    // Proves that the mode really differs at this point; without it the last check would pass even
    // if echo had never been switched off.
    EXPECT_FALSE(s.TerminalRestored());  // echo is off now
    s.Signal(SIGTERM);
    // The result is -1 for a program ended by a signal, so the next line looks at the status
    // instead.
    s.Finish();
    // The program must still die of SIGTERM after restoring the terminal; a handler that simply
    // exits would fail here.
    EXPECT_TRUE(WIFSIGNALED(s.Status()) && WTERMSIG(s.Status()) == SIGTERM);
    EXPECT_TRUE(s.TerminalRestored());
}

TEST_F(ZorPasswd, FailedSaveIsReportedAndKeepsTheOldFile) {
    WriteConf(NodePasswdHash(kSecrets[1]));
    const std::string before = ReadFile(Conf());
    // Too small a file size limit makes every write of the file fail.
    PtySession s(env_, [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // 64 bytes, less than the configuration needs. Going over raises SIGXFSZ, which would kill
        // the program by default; with it ignored the write returns an error. The limit covers
        // regular files only, so the dialogue on the terminal still works.
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(s.Expect(kTypeMenu));
    s.Type("1\r");
    ChangeTo(s, kSecrets[1], kSecrets[2]);
    ASSERT_TRUE(s.Expect("\nsave ConfigFile error, password not changed.\n" + kTypeMenu));
    // The old password still holds in the running tool.
    s.Type("1\r");
    ASSERT_TRUE(s.Expect("Old password:"));
    s.Type(kSecrets[1] + "\r");
    ASSERT_TRUE(s.Expect("\nNew password:"));
    s.Type("\x03");
    EXPECT_EQ(s.Finish(), 0);
    EXPECT_EQ(s.Screen().find("successfully"), std::string::npos);
    // The old contents must survive a write that fails partway, which rules out emptying the file
    // in place before writing it.
    EXPECT_EQ(ReadFile(Conf()), before);
}

// Without a terminal the keys are plain reads of standard input.
class ZorPasswdPiped : public ZorPasswd {
protected:
    struct Run {
        int exitCode = -1;
        std::string out;
    };
    // Output goes to a file, so nobody has to read it while the program runs. Input is written
    // whole before the wait, and closing the pipe then gives the program its end of input.
    Run RunWithInput(const std::string& input, const EnvVars& env) {
        const fs::path outPath = root_ / "stdout";
        int in[2];
        EXPECT_EQ(::pipe(in), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Standard output and error share one open file, so out holds both in the order they
            // were written. The child also closes its copy of the write end, or it would never see
            // the end of its input.
            if (out < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
            ::close(in[1]);
            ExecPasswd(env, {});
        }
        ::close(in[0]);
        EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(in[1]);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return {ExitCode(status), ReadFile(outPath)};
    }
};

TEST_F(ZorPasswdPiped, ChangesThePasswordFromPlainInput) {
    WriteConf("", {{"DN1", ""}});
    // 2 picks the down-nodes and 1 picks DN1; the empty line is its missing old password, then
    // comes the new one twice. The first 0 leaves the node menu and the second quits.
    Run run = RunWithInput("2\n1\n\n" + kSecrets[0] + "\n" + kSecrets[0] + "\n0\n0\n", env_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(kSuccess), std::string::npos) << run.out;
    EXPECT_EQ(ReadBack().down, std::vector<std::string>{NodePasswdHash(kSecrets[0])});
    ExpectNoClearPassword(run.out);
}

TEST_F(ZorPasswdPiped, EndOfInputInTheDialogueQuitsWithoutChange) {
    WriteConf("");
    const std::string before = ReadFile(Conf());
    // The input stops where the new password should be entered again, so the change is never
    // confirmed.
    Run run = RunWithInput("1\n\n" + kSecrets[0] + "\n", env_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ReadFile(Conf()), before);
}

// One setup that must stop the program before its first menu. The name becomes part of the test's
// name, so it may hold only letters and digits.
struct SetupCase {
    const char* name;
    std::optional<std::string> conf;  // nullopt: no KeshUser.Conf
    const char* unsetVar;             // removed from the environment, or null
    std::string output;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ZorPasswdSetup : public ZorPasswdPiped, public testing::WithParamInterface<SetupCase> {};

TEST_P(ZorPasswdSetup, EndsWithMinusOne) {
    const SetupCase& c = GetParam();
    if (c.conf) std::ofstream(Conf(), std::ios::binary) << *c.conf;
    EnvVars env = env_;
    // Comes after the entry from env_ that sets the variable, so the removal is what remains.
    if (c.unsetVar) env.emplace_back(c.unsetVar, std::nullopt);
    Run run = RunWithInput("1\n\n", env);
    // An exit status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(run.exitCode, 255);
    // The whole output is compared, so a menu or a second message would fail the case.
    EXPECT_EQ(run.out, c.output);
}

// The bad file is well formed except for its node name of 21 characters, which makes the load
// fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZorPasswdSetup,
    testing::Values(SetupCase{"NoConfigurationDirectory", std::nullopt, "ZORCONFDIR", "CheckEnv error.\n"},
                    SetupCase{"NoMessageDirectory", "[System]\n[SelfNode]\nLocalNodeName = N0\n", "ZORMSGDIR",
                              "CheckEnv error.\n"},
                    SetupCase{"NoConfigurationFile", std::nullopt, nullptr, "read ConfigFile error.\n"},
                    SetupCase{"BadConfigurationFile", "[System]\n[SelfNode]\nLocalNodeName = NAME_OF_TWENTY_ONE_CH\n",
                              nullptr, "read ConfigFile error.\n"}),
    [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

}  // namespace
