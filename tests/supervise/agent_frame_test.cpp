// The framing a station cannot be trusted with: headers, report arguments,
// selectors, file arguments and paths, the agent's setting.
#include "supervise/agent_frame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <vector>

#include "platform/os_calls.h"
#include "supervise/agent_rows.h"
#include "supervise/agent_server.h"
#include "supervise/agent_setting.h"

namespace {

// The result has exactly kFrameHeaderSize characters: short text is filled with blanks on the
// right, longer text is cut.
std::string Header(const std::string& text) {
    std::string h = text;
    h.resize(kFrameHeaderSize, ' ');
    return h;
}

TEST(AgentFrame, HeaderLengths) {
    struct Case {
        std::string header;
        std::optional<std::int64_t> length;
    };
    // Leading blanks are skipped, so the second header reads 7. Zero is a valid length, distinct
    // from nullopt, and the cap is inclusive: 1048576 passes, 1048577 does not.
    const Case cases[] = {
        {Header("12"), 12},
        {Header("  7 rest is ignored"), 7},
        {FrameHeader(0), 0},
        {FrameHeader(1048576), 1048576},
        {Header(""), std::nullopt},                      // 50 blanks
        {Header("-5"), std::nullopt},
        {Header("1048577"), std::nullopt},               // above the cap
        {Header("99999999999999999999999"), std::nullopt},  // beyond 64 bits
        {Header("x12"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFrameHeader(c.header), c.length) << c.header;
}

TEST(AgentFrame, ReportArgumentsAndSelectors) {
    ReportArgs args;
    // Each part after the first semicolon is a selector led by a sum of flags. 9 is 8 + 1, so the
    // node name and the message id are taken and the name field is skipped. 4 takes the name
    // alone; its x only fills the node's place.
    ASSERT_TRUE(ParseReportArgs("1 3;9 N1 100 7 2 0 0 0 name 0;4 x 0 0 0 0 0 0 other 0;", &args));
    EXPECT_EQ(args.Mode, 1);
    EXPECT_EQ(args.Index, 3);
    ASSERT_EQ(args.Selectors.size(), 2u);
    const ZORMSG_INFO& first = args.Selectors[0].Head;
    EXPECT_STREQ(first.SrcNode, "N1");
    EXPECT_STREQ(first.MsgName, "");  // flag 4 not set
    EXPECT_EQ(first.MsgId.time, 100);
    EXPECT_EQ(first.MsgId.id, 7);
    EXPECT_EQ(first.MsgId.rgsLoc, 2);
    EXPECT_STREQ(args.Selectors[1].Head.MsgName, "other");
    EXPECT_STREQ(args.Selectors[1].Head.SrcNode, "");
    EXPECT_EQ(args.Selectors[1].TransSlot, -1);

    // 48 is 16 + 32, and the one last field, 5, lands in both EventStyle and TransSlot. args is
    // reused, so at(0) also shows that a parse replaces the earlier selectors.
    ASSERT_TRUE(ParseReportArgs("-1 -1;48 x 0 0 0 0 0 0 x 5", &args));
    EXPECT_FALSE(args.WantsDetails());
    EXPECT_EQ(args.Selectors.at(0).EventStyle, 5);
    EXPECT_EQ(args.Selectors.at(0).TransSlot, 5);
    ASSERT_TRUE(ParseReportArgs("", &args));
    EXPECT_EQ(args.Mode, -1);

    const std::string longName(49, 'n');
    const std::string longNode(21, 'n');
    // In order: a third number in the head, a Mode that is no number, a message name of 49
    // characters, a node name of 21, an id of 70000, a selector cut short, and a time beyond 32
    // bits.
    for (const std::string& bad : std::vector<std::string>{"1 2 3", "a 1", "0 0;4 x 0 0 0 0 0 0 " + longName + " 0",
                                  "0 0;8 " + longNode + " 0 0 0 0 0 0 x 0", "0 0;1 x 0 70000 0 0 0 0 x 0",
                                  "0 0;4 x 0 0 0", "0 0;1 x 99999999999 0 0 0 0 0 x 0"})
        EXPECT_FALSE(ParseReportArgs(bad, &args)) << bad;
}

TEST(AgentFrame, FileArguments) {
    const std::string digest(64, 'a');
    const std::string upper = "0123456789ABCDEF" + std::string(48, 'F');
    FileArgs f;
    // With true the digest is demanded, and upper-case hex digits come back in lower case. With
    // false a bare name is enough: the same x is refused in the loop below.
    ASSERT_TRUE(ParseFileArgs("KeshUser.Conf 120 0 " + upper, true, &f));
    EXPECT_EQ(f.Name, "KeshUser.Conf");
    EXPECT_EQ(f.Size, 120);
    EXPECT_EQ(f.Digest, "0123456789abcdef" + std::string(48, 'f'));
    ASSERT_TRUE(ParseFileArgs("x", false, &f));
    // Without its digest, or with one of another length or with other
    // characters, an upload is refused.
    for (const std::string& bad :
         {std::string(""), "x -1 1 " + digest, "x 1 1 1 " + digest, "x 2000000000000 1 " + digest, std::string("x"),
          "x y 1 " + digest, std::string("x 1 1"), "x 1 1 " + digest.substr(1), "x 1 1 " + digest + "a",
          "x 1 1 " + std::string(63, 'a') + "g", "x 1 " + digest})
        EXPECT_FALSE(ParseFileArgs(bad, true, &f)) << bad;
    EXPECT_FALSE(ParseFileArgs(std::string(256, 'a'), false, &f));
}

TEST(AgentFrame, StationPathsStayInsideTheBase) {
    struct Case {
        const char* name;
        bool subdirs;
        const char* result;  // "" refused
    };
    // With subdirectories allowed, one leading separator is dropped and backslashes become
    // slashes. An empty, . or .. component is then refused, so //etc/passwd fails on the empty
    // component its second slash leaves.
    const Case cases[] = {
        {"KeshUser.Conf", false, "KeshUser.Conf"},
        {"/bin/zorsupervise.exe", true, "bin/zorsupervise.exe"},
        {"\\bin\\zord", true, "bin/zord"},
        {"lib/x.so", true, "lib/x.so"},
        {"../x", false, ""},
        {"a/b", false, ""},
        {"a\\b", false, ""},
        {"c:x", false, ""},
        {"/bin/../../etc/passwd", true, ""},
        {"bin//zord", true, ""},
        {"./zord", true, ""},
        {"//etc/passwd", true, ""},
        {"", true, ""},
        {"bin/", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckStationPath(c.name, c.subdirs), c.result) << c.name;
}

TEST(AgentFrame, ReplyText) {
    Report r;
    // An empty field is sent as one blank. The digit before a line tells whether another follows:
    // with two details the row and x get 1, y gets 0. Without the summary each detail gets 1 and
    // an empty line ends the reply.
    r.Rows = Row().Add("A").Add("").Add(3).Take();
    EXPECT_EQ(ReplyText(r), "0A~ ~3;\n");
    r.Details = {"x;", "y;"};
    EXPECT_EQ(ReplyText(r), "1A~ ~3;\n1x;\n0y;\n");
    r.WithSummary = false;
    EXPECT_EQ(ReplyText(r), "1x;\n1y;\n\n");
    // Step 3 of 4 reads 50, not 75, as two finished steps would; a total of 0 gives 0 instead of a
    // division.
    EXPECT_EQ(Progress(3, 4), 50);
    EXPECT_EQ(Progress(0, 4), 0);
    EXPECT_EQ(Progress(3, 0), 0);
}

TEST(AgentSetting, Parses) {
    AgentSetting s;
    ASSERT_TRUE(ParseAgentSetting("# comment\nListenAddress = 10.1.2.3\nUploadEnable = 1\n", &s));
    EXPECT_EQ(s.ListenAddress, "10.1.2.3");
    EXPECT_TRUE(s.UploadEnable);
    for (const char* bad : {"ListenAddress = host", "UploadEnable = yes", "Other = 1", "novalue"}) {
        // A fresh object for each text, so the checks below show that a refused text leaves the
        // defaults in place.
        AgentSetting t;
        EXPECT_FALSE(ParseAgentSetting(bad, &t)) << bad;
        EXPECT_EQ(t.ListenAddress, kDefaultListenAddress);
        EXPECT_FALSE(t.UploadEnable);
    }
}

}  // namespace

namespace {

TEST(AgentListener, PortsOfAHundredOrLessAreRefused) {
    EXPECT_EQ(init_listen_sock(100), -1);
    EXPECT_EQ(init_listen_sock(-3), -1);
    // Port 0 lets the system pick a free port; the probe must be closed before the agent can bind
    // the same one.
    platform::TcpSocket probe = platform::ListenTcp("127.0.0.1", 0);
    const int port = platform::LocalPort(probe);
    probe.Close();
    ASSERT_EQ(init_listen_sock(port), 0);
    EXPECT_EQ(Agent().Slots[0].State, kSlotInUse);
    // The system completes the connection from the listen queue, so no accept by the agent is
    // needed here.
    EXPECT_TRUE(platform::ConnectTcp("127.0.0.1", port, std::chrono::seconds(5)).open());
    // Agent() is state shared by the tests of this process, so the listener must not stay behind
    // in slot 0.
    Agent_CloseAllSocket();
    EXPECT_EQ(Agent().Slots[0].State, kSlotFree);
}

// Fails the agent's wait with the chosen errno; the rest is the real system.
class FailingAgentWait : public platform::Os {
public:
    int pollErrno = 0;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override {
        if (pollErrno == 0) return Os::Poll(fds, count, timeoutMs);
        errno = pollErrno;
        return -1;
    }
};

TEST(AgentListener, AnInterruptedWaitIsAnotherPassAndAFailedOneEndsTheAgent) {
    platform::TcpSocket probe = platform::ListenTcp("127.0.0.1", 0);
    const int port = platform::LocalPort(probe);
    probe.Close();
    ASSERT_EQ(init_listen_sock(port), 0);
    FailingAgentWait faults;
    // Declared after faults and so destroyed before it: the installed object outlives its use.
    const platform::ScopedOs installed(faults);
    faults.pollErrno = EINTR;
    EXPECT_EQ(Agent_DoSelectSock(), 0);
    EXPECT_EQ(Agent().Slots[0].State, kSlotInUse);
    // Unlike EINTR, which returns 0 and keeps the listener, this error frees the slots itself, so
    // the test needs no closing call.
    faults.pollErrno = ENOMEM;
    EXPECT_EQ(Agent_DoSelectSock(), -1);
    EXPECT_EQ(Agent().Slots[0].State, kSlotFree) << "every socket is closed";
}

}  // namespace

namespace {

TEST(AgentSetting, SecretFileMustBeTheOwnersAlone) {
    char dir[] = "/tmp/agentsecret.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/" + kAgentSecretFile;
    AgentSetting s;
    // None: one is made, random and the owner's alone, and used from then on.
    ASSERT_TRUE(LoadAgentSetting(dir, &s));
    EXPECT_EQ(s.Secret.size(), 64u);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    AgentSetting again;
    ASSERT_TRUE(LoadAgentSetting(dir, &again));
    EXPECT_EQ(again.Secret, s.Secret);
    // With the file gone the next load has to make a new secret, which must differ from the first.
    std::remove(path.c_str());
    AgentSetting other;
    ASSERT_TRUE(LoadAgentSetting(dir, &other));
    EXPECT_NE(other.Secret, s.Secret);
    std::remove(path.c_str());

    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("  key with blanks \n", f);
    std::fclose(f);
    // Set explicitly, because the mode fopen gives depends on the umask. Read permission for
    // others is enough for a refusal.
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(LoadAgentSetting(dir, &s));
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(LoadAgentSetting(dir, &s));
    // Blanks and the newline at the ends are trimmed, those inside the secret are kept.
    EXPECT_EQ(s.Secret, "key with blanks");
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
