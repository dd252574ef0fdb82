// Configuration files both ways (I and J), paths and symbolic links that
// leave the node's directories, digests, owners and modes, uploads that are
// not enabled, and the station secret.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "agent_node.h"
#include "crypt/sha256.h"
#include "supervise/agent_setting.h"
#include "support/log_lines.h"
#include "zor/zor_test_util.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

// A well-formed digest, for uploads that must not get as far as checking it.
const std::string kAnyDigest(64, '0');

// Gives the same bytes on every run: 7, 138, 13 and so on. As 131 is odd, any 256 bytes in a row
// hold every value once, including zero and newline, so a transfer that treats the content as text
// would show up.
std::string Binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + 7) % 256);
    return bytes;
}

// Uploads are refused without this setting, as AgentUploadOff shows, so it is written before the
// node starts. Refusals in these tests then have another cause.
class AgentFiles : public AgentNode {
protected:
    void BeforeStart() override { zortest::WriteFile(Conf(kAgentSettingFile), "UploadEnable = 1\n"); }
};

TEST_F(AgentFiles, ConfigurationRoundTripsAreByteIdentical) {
    station::Station s = Connected();
    std::string text, bytes;
    ASSERT_TRUE(s.FetchFile("KeshUser.Conf", &text, &bytes));
    EXPECT_EQ(bytes, zortest::ReadFile(Conf("KeshUser.Conf")));
    // The header carries the file's name and its size in bytes: a file of 1234 bytes gives
    // "IKeshUser.Conf_N0 1234".
    EXPECT_EQ(text, "IKeshUser.Conf_N0 " + std::to_string(bytes.size()));

    // A new file (more than one piece of the socket), then one replaced.
    for (const std::size_t size : {300000u, 5u, 0u}) {
        // The sizes shrink on purpose: after 300000 bytes, a file of 5 must not keep the old tail,
        // and one of 0 must end up empty and not be taken for a missing file.
        const std::string content = Binary(size);
        ASSERT_TRUE(s.SendFile('J', "extra.conf", content));
        // The newline is the agent's word that the file is in place. Reading it first also keeps
        // it from being taken for the start of the next reply on this connection.
        ASSERT_EQ(s.ReadLine(), "\n") << size;
        ASSERT_TRUE(s.FetchFile("extra.conf", &text, &bytes));
        EXPECT_EQ(bytes, content) << size;
        // Neither the backup nor the partly received file may remain after a successful upload.
        EXPECT_FALSE(std::filesystem::exists(Conf("extra.conf_bak")));
        EXPECT_FALSE(std::filesystem::exists(Conf("extra.conf.part")));
    }
}

TEST_F(AgentFiles, PathsOutsideTheNodeAreRefused) {
    // The target really exists, so the refusal of "../secret.txt" cannot be put down to a missing
    // file.
    zortest::WriteFile(node_.root() + "/secret.txt", "outside");
    // Covers a parent directory with either slash, an absolute path, a drive letter, a backslash
    // below a directory and ".." in the middle of a path, for both reading and writing.
    for (const std::string& body :
         {std::string("I ../secret.txt"), std::string("I ..\\secret.txt"), std::string("I /etc/passwd"),
          std::string("I c:x"), "J ../x.conf 3 1 " + kAnyDigest, "J sub\\x.conf 3 1 " + kAnyDigest,
          "H /bin/../../x 3 1 " + kAnyDigest, "H ../x 3 1 " + kAnyDigest}) {
        // Each request needs a new connection, because a refusal closes the old one.
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame(body));
        // Three bytes, as the upload requests announce. The result is ignored, since the agent may
        // have closed the connection already.
        s.SendRaw("abc");
        EXPECT_TRUE(s.ClosedByPeer()) << body;
    }
    // These are the places the uploads would reach if ".." were followed.
    EXPECT_FALSE(std::filesystem::exists(node_.root() + "/x.conf"));
    EXPECT_FALSE(std::filesystem::exists(node_.root() + "/x"));
    EXPECT_TRUE(WaitAgentUp(5s));  // the node was never stopped
}

TEST_F(AgentFiles, AnUnfinishedUploadLeavesTheOldFile) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    {
        station::Station s = Connected();
        // Announces 100 bytes, of which 7 are sent before the station's destructor closes the
        // connection.
        ASSERT_TRUE(s.SendFrame("J keep.conf 100 1 " + kAnyDigest));
        ASSERT_TRUE(s.SendRaw("partial"));
    }  // the station goes away in the middle
    // The agent notices the lost connection in its own time, so the removal of the part file is
    // waited for before the old file is checked.
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(Conf("keep.conf.part")); }, 10s));
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf_bak")));
}

TEST_F(AgentFiles, AKilledAgentLeavesTheOldFile) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    station::Station s = Connected();
    ASSERT_TRUE(s.SendFrame("J keep.conf 100 1 " + kAnyDigest));
    ASSERT_TRUE(s.SendRaw("partial"));
    // Waiting for the part file makes sure that the kill falls in the middle of the transfer and
    // not before it.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Conf("keep.conf.part")); }, 10s));
    const int agent = e2e::KernelSlotPid(2);
    ASSERT_GT(agent, 0);
    ASSERT_EQ(kill(agent, SIGKILL), 0);
    EXPECT_TRUE(s.ClosedByPeer());
    // The content goes to the part file first, so the old file is whole even after SIGKILL. The
    // part file itself is not checked, as a killed agent has no chance to remove it.
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf_bak")));
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
// 0644. A failed stat gives 0. Links are followed, so the mode is that of the target.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(AgentFiles, AWrongDigestReplacesNothing) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    // Set explicitly, because the mode of a newly created file depends on the umask.
    chmod(Conf("keep.conf").c_str(), 0644);
    station::Station s = Connected();
    // The digest of other bytes of the same length.
    const std::string other = zorcrypt::HexText(zorcrypt::Sha256Of(zorcrypt::Bytes("NEW")));
    // The size is right and the digest well formed, so nothing but the comparison of the digest
    // with the received bytes can refuse this upload.
    ASSERT_TRUE(s.SendFile('J', "keep.conf", "new", 1, other));
    EXPECT_TRUE(s.ClosedByPeer());
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_EQ(ModeOf(Conf("keep.conf")), 0644u);
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf.part")));
    EXPECT_FALSE(std::filesystem::exists(Conf("keep.conf_bak")));
    EXPECT_NE(node_.SysLogText().find("does not match its SHA-256 digest"), std::string::npos);
}

// Replacing a file by a new one would lose its mode, and renaming over a link would lose the link.
// Three modes and one inner link check that neither happens.
TEST_F(AgentFiles, ReplacedFilesKeepTheirModeAndLinksInsideTheNode) {
    const struct {
        const char* name;
        unsigned mode;
    } files[] = {{"shared.conf", 0644}, {"tool.conf", 0755}, {"own.conf", 0600}};
    for (const auto& f : files) {
        zortest::WriteFile(Conf(f.name), "old");
        chmod(Conf(f.name).c_str(), f.mode);
    }
    // A link to a file inside the node is written through and stays a link.
    zortest::WriteFile(Conf("real.conf"), "old");
    // The target is relative, so it is resolved from the directory of the link, where real.conf
    // lies.
    std::filesystem::create_symlink("real.conf", Conf("inner.conf"));
    station::Station s = Connected();
    for (const auto& f : files) {
        ASSERT_TRUE(s.SendFile('J', f.name, std::string("new ") + f.name));
        ASSERT_EQ(s.ReadLine(), "\n") << f.name;
        EXPECT_EQ(zortest::ReadFile(Conf(f.name)), std::string("new ") + f.name);
        EXPECT_EQ(ModeOf(Conf(f.name)), f.mode) << f.name;
    }
    ASSERT_TRUE(s.SendFile('J', "inner.conf", "through"));
    ASSERT_EQ(s.ReadLine(), "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(Conf("inner.conf")));
    EXPECT_EQ(zortest::ReadFile(Conf("real.conf")), "through");
    // Each change is logged with the station's address.
    const std::string log = node_.SysLogText();
    // The log names the file that was really changed, real.conf, not the link the station asked
    // for.
    EXPECT_NE(log.find("real.conf] replaced, IP=127.0.0.1"), std::string::npos) << log;
}

TEST_F(AgentFiles, SymlinksOutOfTheNodeAreNeitherReadNorWritten) {
    const std::string outside = node_.root() + "/outside.conf";
    zortest::WriteFile(outside, "outside secret");
    std::filesystem::create_symlink(outside, Conf("out.conf"));
    // Nothing exists behind this link, yet a plain write through it would create the file outside
    // the node. A check limited to existing targets would miss it.
    std::filesystem::create_symlink(node_.root() + "/nowhere.conf", Conf("dangling.conf"));
    std::filesystem::create_symlink(outside, Home("bin/out"));
    for (const std::string& body : {std::string("I out.conf"), std::string("I dangling.conf")}) {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame(body));
        EXPECT_EQ(s.ReadLine(5s), "") << body;  // no frame: the connection is closed
        EXPECT_TRUE(s.ClosedByPeer()) << body;
    }
    // Both kinds of upload are tried: J into the configuration directory, H into the home.
    for (const auto& [command, name] : {std::pair{'J', "out.conf"}, std::pair{'J', "dangling.conf"},
                                        std::pair{'H', "/bin/out"}}) {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFile(command, name, "written", 1));
        EXPECT_TRUE(s.ClosedByPeer()) << name;
    }
    EXPECT_EQ(zortest::ReadFile(outside), "outside secret");
    EXPECT_FALSE(std::filesystem::exists(node_.root() + "/nowhere.conf"));
    // The links must still be links: putting a regular file in their place would leave the outside
    // file alone but still count as a write.
    EXPECT_TRUE(std::filesystem::is_symlink(Conf("out.conf")));
    EXPECT_TRUE(std::filesystem::is_symlink(Home("bin/out")));
    EXPECT_TRUE(WaitAgentUp(5s));  // nothing was stopped
}

TEST_F(AgentFiles, NamesFromAStationStayOnOneLogLine) {
    // Blanks and newlines end a name in a request; every other byte reaches
    // the agent as the station sent it.
    const std::string names[] = {"a\x0b" "E\x0c" "forged", "\x1b[2J\x1b[H", std::string("\x01\x7f\xff\x80", 4)};
    // Each name goes through a fetch and an upload, so it can reach the log by both ways.
    for (const std::string& name : names) {
        station::Station asked = Connected();
        ASSERT_TRUE(asked.SendFrame("I " + name));
        EXPECT_TRUE(asked.ClosedByPeer());
        station::Station sent = Connected();
        ASSERT_TRUE(sent.SendFile('J', name, "new", 1, kAnyDigest));
        EXPECT_TRUE(sent.ClosedByPeer());
    }
    const std::string log = node_.SysLogText();
    // The control byte must appear as the four printable characters \x0b, which cannot move the
    // cursor or break the line.
    EXPECT_NE(log.find("a\\x0bE\\x0cforged"), std::string::npos) << log;
    // A name that broke a line would leave its rest on a line without a header, and that line
    // would be listed here.
    EXPECT_EQ(logcheck::LinesWithoutHeader(log), std::vector<std::string>{}) << log;
}

class AgentUploadOff : public AgentNode {};

TEST_F(AgentUploadOff, UploadsAreRefusedUnlessEnabled) {
    zortest::WriteFile(Conf("keep.conf"), "old");
    // No content is sent after the request, so the refusal has to come from the request line
    // alone.
    for (const std::string& body : {"J keep.conf 3 1 " + kAnyDigest, "H /bin/zormoni 3 1 " + kAnyDigest}) {
        station::Station s = Connected();
        ASSERT_TRUE(s.SendFrame(body));
        EXPECT_TRUE(s.ClosedByPeer()) << body;
    }
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_TRUE(WaitAgentUp(5s));
}

class AgentSecret : public AgentNode {
protected:
    void BeforeStart() override {
        // The newline ends the line and is not part of the secret: the test authenticates without
        // it.
        zortest::WriteFile(Conf(kAgentSecretFile), "s3cret\n");
        chmod(Conf(kAgentSecretFile).c_str(), 0600);
    }
};

TEST_F(AgentSecret, AStationWithoutTheSecretIsRefusedBeforeAnyCommand) {
    {
        station::Station s = Unproven();
        // The agent speaks first. Its AUTH line has to be read before the command, or it would be
        // taken for the reply.
        ASSERT_EQ(s.ReadLine().rfind("AUTH ", 0), 0u);
        ASSERT_TRUE(s.SendFrame("I KeshUser.Conf"));
        EXPECT_TRUE(s.ClosedByPeer());
    }
    {
        station::Station s = Unproven();
        EXPECT_FALSE(s.Authenticate("wrong"));
        EXPECT_TRUE(s.ClosedByPeer());
    }
    // A station with the right secret must still be served after two others were refused.
    station::Station s = Unproven();
    ASSERT_TRUE(s.Authenticate("s3cret"));
    const auto state = s.Ask("Z");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Rows.at(0).at(2), "1");
    EXPECT_NE(node_.SysLogText().find("station without the secret refused"), std::string::npos);
}

// No secret configured: the agent makes one, and a station on the loopback
// address, of this user or of another, gets nothing without it.
class AgentNoSecret : public AgentNode {
protected:
    // Uploads are enabled so that the missing secret is the sole reason left for refusing the J
    // request below.
    void BeforeStart() override { zortest::WriteFile(Conf(kAgentSettingFile), "UploadEnable = 1\n"); }
};

// The usual id of the user and group without rights on Linux.
constexpr uid_t kNobody = 65534;

TEST_F(AgentNoSecret, ASecretIsMadeAndAStationWithoutItGetsNothing) {
    struct stat st {};
    ASSERT_EQ(stat(Conf(kAgentSecretFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(Secret().size(), 64u);
    EXPECT_NE(node_.SysLogText().find("a new one is in [" + Conf(kAgentSecretFile) + "]"), std::string::npos);

    zortest::WriteFile(Conf("keep.conf"), "old");
    // Changing the user needs root. Without it both rounds run as the node's own user.
    const bool otherUser = geteuid() == 0;
    for (const bool asOther : {false, otherUser}) {
        // A child is used because giving up root cannot be undone, and the test process still has
        // to check and clean up afterwards.
        const int code = nodefix::RunChild([&] {
            if (asOther) {
                // The group is changed first: once the user is no longer root, setgid would be
                // refused.
                ASSERT_TRUE(setgid(kNobody) == 0 && setuid(kNobody) == 0);
            }
            for (const std::string& body : {std::string("Z"), std::string("I KeshUser.Conf"), std::string("CV0 0"),
                                            "J keep.conf 3 1 " + kAnyDigest}) {
                station::Station s;
                ASSERT_TRUE(s.Connect(port_));
                ASSERT_EQ(s.ReadLine().rfind("AUTH ", 0), 0u);
                ASSERT_TRUE(s.SendFrame(body));
                s.SendRaw("new");
                // An empty line after up to 5 seconds means that no reply came; the next check
                // tells a closed connection from a silent one.
                EXPECT_EQ(s.ReadLine(5s), "") << body;
                EXPECT_TRUE(s.ClosedByPeer()) << body;
            }
        });
        // The checks above ran in another process, so its exit code is what brings their outcome
        // back to this one.
        EXPECT_EQ(code, 0) << (asOther ? "as nobody" : "as the node's user");
    }
    EXPECT_EQ(zortest::ReadFile(Conf("keep.conf")), "old");
    EXPECT_TRUE(WaitAgentUp(5s));
}

}  // namespace
}  // namespace agenttest
