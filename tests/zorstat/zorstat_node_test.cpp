// zorstat and zorchksys against a live node: the displays of a node in known
// states, the command-line faults, the rounds, the output file, the status
// slots, and the probe's answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "node/prgtbl.h"
#include "zorstat_node.h"

namespace {

using namespace std::chrono_literals;
using namespace stattest;
using zortest::RunResult;

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty part would count once per position, the end included.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A client of the node in a child that keeps running until released.
class HeldApp {
public:
    // The child logs in, runs body, posts ready_ and then holds its login until release_ is posted
    // or 60 seconds pass, so it ends even if nobody releases it. A failed ASSERT inside body
    // leaves body alone and ready_ is still posted: a true Ready() means that body returned, not
    // that its checks passed.
    explicit HeldApp(std::function<void(ZOR_ID&)> body) {
        pid_ = nodefix::StartChild([this, body] {
            ZOR_ID id{};
            ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
            body(id);
            ready_.Post();
            release_.Wait(60s);
            zor_logout(&id);
        });
    }
    // Releases and reaps the child when a failed ASSERT leaves the test before its own call of
    // Finish.
    ~HeldApp() { Finish(); }
    bool Ready() { return ready_.Wait(30s); }
    // The release has to come before the wait, or the parent would sit until the child's own 60
    // seconds run out. Setting pid_ to -1 makes a second call, such as the destructor's, return 0
    // without waiting for a process already reaped.
    int Finish() {
        if (pid_ < 0) return 0;
        release_.Post();
        const int code = nodefix::WaitChild(pid_);
        pid_ = -1;
        return code;
    }

private:
    nodefix::Gate ready_, release_;
    pid_t pid_ = -1;
};

class ZorStatNode : public StatNode {};

// The node is brought into a fixed state first: three finished puts, one open transaction and one
// blocked getter. The long run then shows it in full, and shorter runs repeat parts of it in
// summary mode and without a data file.
TEST_F(ZorStatNode, DisplaysShowTheNodeInKnownStates) {
    // The body is 17 bytes long, which the display has to repeat as "Len=17" beside the text.
    Put("LOCALQ", "m0", "hello local queue");
    // With 1511 bytes this is the long message of the set, there for the "[LastUnit]" part looked
    // for below.
    Put("DISKQ", "big", std::string(1500, 'x') + "tail-of-big");
    // The line to UPPEER is down, so the message stays in the send queue and can be found under
    // "[WAITING]".
    Put("SQ1", "tosend", "waits for its line");
    // An open transaction holding a put, and a getter waiting on EMPTYQ.
    HeldApp trans([](ZOR_ID& id) {
        // There is no commit or rollback in this body, so the transaction is still open while
        // HeldApp keeps the child logged in.
        ASSERT_EQ(zor_begin(&id), 0);
        ZORMSG_INFO info = e2e::Attributes("LOCALQ", "intrans", BUF_MSG, 4);
        char body[] = "txtx";
        ASSERT_EQ(zor_putmsg(&id, &info, body, 10), 0) << id.zorerrno;
    });
    // Without this wait the display could run before the child has put its message.
    ASSERT_TRUE(trans.Ready());
    // This get finds an empty queue and blocks. It has to return 0, so its wait of 60 must outlast
    // the displays until the "wake" message is put at the end of the test.
    const pid_t getter = nodefix::StartChild([] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0);
        ZORMSG_INFO info{};
        std::snprintf(info.QueName, sizeof info.QueName, "EMPTYQ");
        char* content = nullptr;
        EXPECT_EQ(zor_getmsg(&id, &info, &content, 60), 0) << id.zorerrno;
        zor_logout(&id);
    });
    // StartChild returning does not mean that the child has reached its get, so the test waits
    // until the node itself counts one getter on EMPTYQ.
    ASSERT_TRUE(e2e::WaitFor([] { return e2e::WaitingGetters("EMPTYQ") == 1; }, 30s));

    const RunResult run = Stat({"-Z", "0", "-c", "-1", "-2", "-d", "-e", "-f", "-g", "-h", "-i", "-j", "-k", "-l",
                                "-3", "-4", "-5", "-x", "-a", "1", "-b", "0", "-u", "1", "-t", "-r", "LOCALQ", "-r",
                                "DISKQ", "-s", "SQ1", "-v", "EMPTYQ", "-w", "SQ1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string& out = run.out;
    // The parts are searched independently of their order, and a missing one does not stop the
    // loop, so a single run reports the whole list. LEAFA has a password of 12 characters and
    // shows eight stars, while LEAFB has none and shows blanks.
    for (const std::string part : {
             "[Config]: ", "\tMyName      = [LOCAL]\n", "\tMyPassWD    = []\n", "\tLogLevel    = [Log_0]\n",
             "UpNodeNum=1.\n\n[UpNode]:\n", "\t   0: [UPPEER              ] [127.0.0.1           ]",
             "DnNodeNum=2.\n\n[DnNode]:\n", "\t   0: [LEAFA               ] [    ********]",
             "\t   1: [LEAFB               ] [            ]", "SndQPara:\n", "   0: [SQ1] [UPPEER] [RQ] [Disk]",
             "\t=>   0:      4", "   0: [DISKQ]       50    200 [Disk] -1\n", "PrgRgsTbl:\n", "\nROUTETBL\n",
             "    0: FAR                  UPPEER              ", "[QIN]:AllNum=<", "[QOUT]:AllNum=<",
             "RCVMSGIDTBLNUM = ", "<Self>:\n\t[LOCAL]\n", "\n<To Up>:\n\t[UPPEER]\t----------DISCONN\n",
             "\n<To Down>:\n\t[LEAFA]\t----------DISCONN\n", "SipNum=", "[Sip 1]: PeerName=[UPPEER], stats=3", "AnpNum=",
             "[DefaultQue1, UPPEER], SndSysMax=", "[A2K_SndBuf_Head]: Head=", "A2K_SndBuf_Value\n",
             "[A2K_RcvBuf_Head]: Head=", "[TopicHead]: ",
             // the open transaction and its put
             "[TransInfo]\n IDX: flag\n", "localflag=1, [SNDMSGLINKHEAD]: ", "MsgName=[intrans]",
             // the receive queues with their samples
             "RcvQ: Idx=2 RcvQName=[LOCALQ]", "[RCVQ2,LOCALQ,", "][READY]: Prev=",
             "[FirstUnit]: ZORMSG_INFO: VersionId=[", "MsgName=[m0]", "||Len=17 Data=[hello local queue]",
             "RcvQ: Idx=0 RcvQName=[DISKQ]", "MsgName=[big]", "[LastUnit]: ||Len=",
             // the send queue and its window
             "SND_Q: Idx=0 SndQName=[SQ1] DestNode=[UPPEER]", "[SNDQ0,SQ1][P0]: [WAITMSGLINKHEAD]: ",
             "[SNDQ0,SQ1][P0][WAITING]: MsgDesIdx=", "MsgName=[tosend]", "SND_WIN: Idx=0 Dest=[UPPEER]",
             "[SNDWIN0,SQ1][P0]: CurSndMsgIndex=", "[PERSIST]: ResetRcvStatusFlag=",
             // the waiting getter
             "RcvQ: Idx=1 RcvQName=[EMPTYQ]", "[ZorMsgGetorHandle]: Head=", "[MsgGetor,", "APP_QUE: mtype=",
             "ZOREVENT_INFO: style=0x0", "===================== "})
        EXPECT_NE(out.find(part), std::string::npos) << part;
    // Passwords never appear, and a gateway-less node shows no switch information.
    EXPECT_EQ(out.find("LeafSecret01"), std::string::npos);
    EXPECT_EQ(out.find("[SwitchInfo,"), std::string::npos);

    // Summary mode leaves the messages out.
    const RunResult summary = Stat({"-Z", "0", "-S", "-r", "LOCALQ", "-s", "SQ1", "-v", "EMPTYQ"});
    EXPECT_EQ(summary.exitCode, 0);
    EXPECT_NE(summary.out.find("[ReadyMsgsLinkHandle]: "), std::string::npos);
    // These tags belong to the -r, -s and -v displays in that order. The full run above found them
    // for the same kinds of queue, so their absence here comes from -S and not from an empty node.
    for (const std::string detail : {"[READY]", "[WAITING]", "[MsgGetor,"}) {
        EXPECT_EQ(summary.out.find(detail), std::string::npos) << detail;
    }

    // A persistent queue whose data file is gone: its samples say so and the
    // displays go on.
    const std::string data = node_.root() + "/msg/zor_rcvdata_DISKQ";
    // The file is renamed rather than deleted so that the queue gets its data back. The second
    // rename comes before the checks on the output, so their failure cannot leave the file away.
    ASSERT_EQ(std::rename(data.c_str(), (data + ".away").c_str()), 0);
    const RunResult noFile = Stat({"-Z", "0", "-r", "DISKQ", "-e"});
    ASSERT_EQ(std::rename((data + ".away").c_str(), data.c_str()), 0);
    EXPECT_EQ(noFile.exitCode, 0);
    // The links of the ready messages are still shown; it is the message data that cannot be read.
    EXPECT_NE(noFile.out.find("][READY]: Prev="), std::string::npos);
    EXPECT_NE(noFile.out.find("[open DataFile error!]\n"), std::string::npos) << noFile.out;
    EXPECT_NE(noFile.out.find("RcvQPara:\n"), std::string::npos);

    // The transaction's child goes first. The put on EMPTYQ then gives the blocked getter its
    // message, and the getter must be waited for after that put, not before.
    EXPECT_EQ(trans.Finish(), 0);
    Put("EMPTYQ", "wake", "w");
    EXPECT_EQ(nodefix::WaitChild(getter), 0);
}

struct FaultCase {
    std::vector<std::string> args;
    int exitCode;
    std::string part;   // expected in the output
    std::string absent; // never in the output
};

// Exit code 0 goes with usage that was asked for or with no display chosen, and 1 with a missing
// or unusable argument. A route that cannot be set still ends with 0, so there the message alone
// tells the outcome.
TEST_F(ZorStatNode, CommandLineFaultsEndWithTheirMessageAndCode) {
    const std::string missing = node_.root() + "/no/such/dir/out.txt";
    // The 21-character name is refused with the usage text before a route is tried, whereas FAR
    // passes that check and gets as far as "set route fail!". Where "[Config]" or "=====" must be
    // absent, the run has to stop before it prints the display or the separator. Errno 2 is the
    // missing directory.
    const std::vector<FaultCase> cases{
        {{}, 0, "[Usage:]\n\n", ""},
        {{"-y", "-c"}, 0, "[Usage:]\n\n", "[Config]"},
        {{"-Z", "0"}, 0, "[Usage:]\n\n", ""},
        {{"-Z", "0", "-s"}, 1, "[Usage:]\n\n", ""},
        {{"-Z"}, 1, "[Usage:]\n\n", ""},
        {{"-C"}, 1, "[Usage:]\n\n", "set route"},
        {{"-C", "A_NAME_OF_21_CHARSXYZ", "UPPEER"}, 1, "[Usage:]\n\n", "set route"},
        {{"-R", "0", "-c"}, 1, "Rotation intval must bigger than zero.\n", "[Config]"},
        {{"-O", missing, "-c"}, 1, "open file [" + missing + "] error, Errno = 2.\n", "[Config]"},
        {{"-Z", "0", "-s", "NOSUCH"}, 1, "Can't find the SndQ: [NOSUCH].\n", "====="},
        {{"-Z", "0", "-r", "NOSUCH"}, 1, "Can't find the RcvQ: [NOSUCH].\n", "====="},
        {{"-Z", "0", "-v", "NOSUCH"}, 1, "Can't find the RcvQ: [NOSUCH].\n", "====="},
        {{"-Z", "0", "-w", "NOSUCH"}, 1, "Can't find the SndWin: [NOSUCH].\n", "====="},
        {{"-Z", "0", "-6"}, 1, "Read Version file[", "====="},
        {{"-Z", "0", "-m", "UPPEER"}, 0, "dosen't connect to adj: [UPPEER].\n\n", ""},
        {{"-c", "-C", "FAR", "UPPEER"}, 0, "set route fail!\n", "[Config]"},
    };
    for (const FaultCase& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const RunResult r = Stat(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.part), std::string::npos) << line << "\n" << r.out;
        // An empty string is found at position 0 of whatever text is searched, so a case without
        // an absent part has to skip this check or it would fail.
        if (!c.absent.empty()) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << line;
        }
    }
    // Every run gave its status slot back.
    for (int slot = kFirstStatusSlot; slot < kFirstStatusSlot + 5; ++slot) EXPECT_EQ(e2e::KernelSlotPid(slot), 0);
}

TEST_F(ZorStatNode, RoundsRepeatTheDisplaysWithTheSeparator) {
    // The clock starts before the tool does, so start-up time counts as well and just a lower
    // bound can be checked.
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = Stat({"-Z", "2", "-R", "1", "-g"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(r.exitCode, 0);
    // "-Z 2" gives two rounds, with the one-second interval of "-R 1" between them. The separator
    // is also counted twice, so the last round is followed by one too.
    EXPECT_EQ(Count(r.out, "PrgRunTbl:\n"), 2u);
    EXPECT_EQ(Count(r.out, "===================== "), 2u);
}

TEST_F(ZorStatNode, DisplaysGoToTheOutputFile) {
    const std::string file = node_.root() + "/stat.out";
    const RunResult r = Stat({"-O", file, "-Z", "0", "-h", "-t"});
    EXPECT_EQ(r.exitCode, 0);
    // With -O nothing may reach standard output; the text has to be in the file instead.
    EXPECT_EQ(r.out, "");
    const std::string text = zortest::ReadFile(file);
    EXPECT_NE(text.find("PrgRgsTbl:\n"), std::string::npos);
    EXPECT_NE(text.find("[TransInfo]\n"), std::string::npos);
}

TEST_F(ZorStatNode, VersionFileOfTheHomeDirectory) {
    // A home of its own: the build tree is shared by parallel tests.
    const std::string home = node_.root() + "/home";
    std::system(("mkdir -p " + home).c_str());
    zortest::WriteFile(home + "/zor_ver.dat", "Ni4zLjF8Wk9SIE1lc3NhZ2UgUXVldWU=");  // "6.3.1|ZOR Message Queue"
    // The value is copied into a string because setenv may invalidate the pointer getenv returned.
    // The variable has to be set at this point, as a string cannot be built from null.
    const std::string saved = std::getenv("ZORHOMEDIR");
    setenv("ZORHOMEDIR", home.c_str(), 1);
    const RunResult r = Stat({"-Z", "0", "-6"});
    // The old home is put back before the checks, so the rest of the fixture's work sees it
    // whatever they find. The tool itself is still found under the changed home because kZorStat
    // is a path fixed from the build directory.
    setenv("ZORHOMEDIR", saved.c_str(), 1);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("\t[Version Information]:\nProduct Version\t=[6.3.1]\nProduct Name\t=[ZOR Message Queue]\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ZorStatNode, FiveStatusToolsAtMostAndAllEndWithTheNode) {
    std::vector<pid_t> running;
    for (int k = 0; k < 5; ++k) {
        const std::string out = node_.root() + "/stat" + std::to_string(k);
        // Without -Z the tool repeats its display until something ends it, which keeps its slot
        // taken. The runs write to files of their own so that their output does not mix.
        running.push_back(zortest::Spawn(kZorStat, {"-R", "1", "-g"}, out + ".out", out + ".err"));
    }
    // Spawned tools take their slots at their own pace. The sixth run is sure to be turned away
    // once the five slots from kFirstStatusSlot on hold a process id, and not earlier.
    ASSERT_TRUE(e2e::WaitFor(
        [] {
            for (int slot = kFirstStatusSlot; slot < kFirstStatusSlot + 5; ++slot)
                if (e2e::KernelSlotPid(slot) == 0) return false;
            return true;
        },
        30s));
    const RunResult sixth = Stat({"-Z", "0", "-g"});
    // Being turned away still ends with code 0, so the message is what tells it from a normal run.
    EXPECT_EQ(sixth.exitCode, 0);
    EXPECT_EQ(sixth.out, "zorstat login too more !\n");
    // The node's stop ends the tools that run forever.
    StopNode();
    // The tools must end by themselves with code 0 within 30 seconds of the stop; no signal is
    // sent to them here.
    for (const pid_t pid : running) EXPECT_EQ(zortest::Reap(pid, 30s), 0);
}

// With publish/subscribe on, the start command builds the topic tree.
class ZorStatTopics : public StatNode {
protected:
    std::string Config() const override {
        std::string config = StatNode::Config();
        // 14 is the length of "PubSubFlag = 0". If the base configuration no longer held that
        // exact text, find would return npos and replace would throw out_of_range.
        config.replace(config.find("PubSubFlag = 0"), 14, "PubSubFlag = 1");
        return config +
               "[Pub_Sub]\nMaxTopicNum = 10\nSubCtrlQRecordNum = 10\nMaxSubNum = 10\n"
               "[PubQueue]\n[PubQueueRecord]\nQuePubName = PQ1\nQueRecordNum = 10\nQueSpaceSize = 20\n"
               "[SubQueue]\n[SubQueueRecord]\nQueSubName = SQS\nQueRecordNum = 10\nQueSpaceSize = 20\n"
               "[Topic]\n[TopicRecord]\nTopicName = news/sport\n[TopicRecord]\nTopicName = weather\n";
    }
};

// Two configured topics give three tree nodes, because "news/sport" is split at the slash into
// news and its son sport, with weather beside them. That is why three rows and three "[SonHandle]:
// " parts are expected under a single heading.
TEST_F(ZorStatTopics, TheTopicTreeInIndexOrder) {
    const RunResult r = Stat({"-Z", "0", "-u", "1"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("[TopicHead]: Head=0 "), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, " idx: FatherIdx BrotherPrev BrotherNext LeafFlag [TopicName] \n"), 1u);
    for (const std::string row : {"[news] \n", "[sport] \n", "[weather] \n"})
        EXPECT_EQ(Count(r.out, row), 1u) << row << r.out;
    EXPECT_EQ(Count(r.out, "[SonHandle]: "), 3u);
}

// The same probe is asked before and after the stop, with a call with too many arguments in
// between that must print the usage instead of an answer.
TEST_F(ZorStatNode, ChkSysAnswersYOnARunningNodeAndNOnAStoppedOne) {
    const RunResult up = zortest::RunProgram(node_.root(), kZorChkSys, {});
    EXPECT_EQ(up.exitCode, 0);
    EXPECT_EQ(up.out, "y\n");
    const RunResult usage = zortest::RunProgram(node_.root(), kZorChkSys, {"1", "2"});
    EXPECT_EQ(usage.exitCode, -1);
    EXPECT_EQ(usage.out, "[Usage]\n\t" + kZorChkSys + " [TestTimes]\n\n\t\t [Default TestTimes is 10]\n\n");
    StopNode();
    const auto start = std::chrono::steady_clock::now();
    // Two tries keep the test short against the default of ten. The lower bound of two seconds
    // shows that the probe waits between or after its tries before it answers "n".
    const RunResult down = zortest::RunProgram(node_.root(), kZorChkSys, {"2"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(down.out, "n\n");
    EXPECT_EQ(down.exitCode, -2);
    // A stopped node is an error for zorstat, with code 1 and no display, unlike the refusal for
    // lack of a slot, which ends with 0.
    const RunResult stat = Stat({"-Z", "0", "-c"});
    EXPECT_EQ(stat.exitCode, 1);
    EXPECT_EQ(stat.out, "Connet to sys ipc error!.\n");
}

}  // namespace
