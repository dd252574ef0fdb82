/*
 * Runs real nodes for the end-to-end tests: picks ports, starts and stops nodes through the `zor`
 * command, reads their shared tables, and runs applications against them in child processes. The
 * environment decides which node a call concerns: PairNode::Use sets ZORIPCNS and the directories,
 * and programs started afterwards inherit them. A test with several nodes therefore has to switch
 * with Use before it runs an application or looks for processes. NodeTest keeps one node per test,
 * while PairNode gives each node its own directories so that several can run side by side.
 * Children hand bulk results back through files, since their memory is not the test's.
 */
#include "e2e_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "api/request.h"
#include "kernel/records/lines_records.h"
#include "node/bqs.h"
#include "node/prgtbl.h"
#include "node/segments.h"
#include "platform/tcp_stream.h"
#include "public/lists.h"
#include "zor/zor_test_util.h"

namespace e2e {

using namespace std::chrono_literals;
using zortest::RunProgram;
using zortest::RunResult;

const std::string kZor = std::string(ZOR_BUILD_HOME) + "/bin/zor";

// Binding to port 0 makes the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before the return, so the number is not reserved and is best used soon.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

// Finds a port whose two successors can be listened on as well: with 41000 chosen by the kernel,
// 41001 and 41002 must also open. Gives up after 50 tries and returns 0, which callers have to
// check.
int FreeNodePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        platform::TcpSocket probe = platform::ListenTcp("127.0.0.1", 0);
        const int port = platform::LocalPort(probe);
        // The upper bound also keeps port + 2 well below 65535.
        if (port < 2000 || port > 60000) continue;
        platform::TcpSocket next = platform::ListenTcp("127.0.0.1", port + 1);
        platform::TcpSocket agent = platform::ListenTcp("127.0.0.1", port + 2);
        if (next.open() && agent.open()) return port;
    }
    return 0;
}

int FreeSndBuf() {
    return ReadTables<int>([] { return LinkHeadGetNum(View().Api.FreeSndBuf); });
}

int FreeRcvBuf() {
    return ReadTables<int>([] { return LinkHeadGetNum(View().Api.FreeRcvBuf); });
}

int KernelSlotPid(int slot) {
    return ReadTables<int>([slot] { return View().Krnl.Ctrl->KrnlPrgTbl[slot].Pid; });
}

// Returns 0 when no row belongs to pid, so a row whose status is 0 looks the same as no row.
int RowStatusOf(pid_t pid) {
    return ReadTables<int>([pid] {
        const ApiShmView& api = View().Api;
        for (int r = 0; r < api.Head->ProcessNum; ++r)
            if (api.AllPrgRgs[r].PID == pid) return static_cast<int>(api.AllPrgRgs[r].Status);
        return 0;
    });
}

int RowsInUse() {
    return ReadTables<int>([] {
        const ApiShmView& api = View().Api;
        int used = 0;
        // A PID of -1 marks a free row.
        for (int r = 0; r < api.Head->ProcessNum; ++r) used += api.AllPrgRgs[r].PID != -1 ? 1 : 0;
        return used;
    });
}

int WaitingGetters(const char* queue) {
    return ReadTables<int>([queue] {
        const MsgShmView& msg = View().Msg;
        for (int r = 0; r < msg.Head->RcvQueNum; ++r)
            if (std::strcmp(msg.RecvQueue[r].QueRcvName, queue) == 0)
                return LinkHeadGetNum(&msg.RcvQTbl[r].ZorMsgGetorHandle);
        // -1 tells an unknown queue name apart from a queue with no waiting getters, which gives
        // 0.
        return -1;
    });
}

// Recognises the node's processes by the ZORIPCNS entry in their environment, so ZORIPCNS must be
// set before the call. /proc shows the environment a process was executed with: a later setenv
// inside it does not count. Zombies are left out, as they have already ended and only wait to be
// reaped.
std::vector<pid_t> NodeProcesses() {
    const std::string mark = std::string("ZORIPCNS=") + std::getenv("ZORIPCNS");
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        // Callers kill what is returned here, so the test itself must not be in the list.
        if (pid == getpid()) continue;
        const std::string env = zortest::ReadFile(entry.path().string() + "/environ");
        std::string stat = zortest::ReadFile(entry.path().string() + "/stat");
        // The command name stands in parentheses and may itself contain ')' or spaces, so the
        // state letter is looked for after the last ')'. In "12 (a) b) Z 1" that gives Z.
        const auto close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        // Steps from entry to entry, which are separated by NUL bytes. Comparing the mark together
        // with its NUL keeps the value zl12_1 from matching zl12_10; the second comparison accepts
        // a last entry that has no NUL after it.
        for (std::size_t at = 0; !zombie && at < env.size(); at = env.find('\0', at) + 1) {
            if (env.compare(at, mark.size() + 1, mark + '\0') == 0 ||
                (env.compare(at, mark.size(), mark) == 0 && at + mark.size() == env.size())) {
                found.push_back(pid);
                break;
            }
            // Without this break, npos + 1 would wrap to 0 and the scan would start again from the
            // first entry, without end.
            if (env.find('\0', at) == std::string::npos) break;
        }
    }
    return found;
}

// True only for state T, stopped by a signal; a process that has gone gives false.
bool Stopped(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(text, ')');
    return n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'T';
}

void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping works only for a child of the caller; without it the killed process would stay as a
    // zombie.
    waitpid(pid, &status, 0);
}

// Logs in, runs body and logs out in a child process. Variables that body changes there do not
// change in the test, so results must travel by file or shared memory. A failed login skips body,
// while an ASSERT that fails inside body leaves only body, and the logout still follows.
int RunApp(const std::function<void(ZOR_ID&)>& body) {
    return nodefix::RunChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        body(id);
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
    });
}

// Fills an answer queue from a child and holds it full until told to drain. full and drain must
// lie in memory shared with the child, because they are the only signals between the two: the
// child sets full to 1, then waits up to 120 seconds for drain to become 1.
pid_t StartAnswerQueueFiller(AnswerQueue which, int& full, const int& drain) {
    return nodefix::StartChild([&] {
        ZOR_ID id{};
        ASSERT_EQ(zor_login(&id, 0, 0), 0) << id.zorerrno;
        // The client library keeps its attachment to itself: the queue is
        // written through the node layer's own.
        ASSERT_EQ(zoinit(kAttachReadWrite), 0);
        const int queue = which == AnswerQueue::Qin ? View().QIN : View().QAUX;
        APP_QUE answer{};
        // The same type is used to read the messages back, so the filler asks for what it wrote
        // under its own row.
        answer.mtype = answer.rtype = AnswerType(id.rgsLoc);
        answer.QueryTime = -1;  // answers no request of its own
        int written = 0;
        while (written < 100000 && T_QueWrite(queue, &answer, sizeof answer) == 0) ++written;
        // The loop above ends at the first failed write; at least one message must have fitted, or
        // nothing was filled.
        ASSERT_GT(written, 0);
        full = 1;
        ASSERT_TRUE(WaitFor([&] { return drain == 1; }, 120s));
        while (T_QueRead(queue, &answer, sizeof answer, AnswerType(id.rgsLoc), 0) > 0) {
        }
        EXPECT_EQ(zor_logout(&id), 0) << id.zorerrno;
        zo_end();
    });
}

// Names longer than their fields are cut, with the terminating NUL kept.
ZORMSG_INFO Attributes(const char* queue, const std::string& name, char type, std::size_t length) {
    ZORMSG_INFO info{};
    info.MsgType = type;
    std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    std::snprintf(info.MsgName, sizeof info.MsgName, "%s", name.c_str());
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = static_cast<int32_t>(length);
    return info;
}

std::string TracedLinkSystem(int listenPort) {
    return zortest::SmallSystem("ListenPort = " + std::to_string(listenPort) +
                                "\nTimeV = 1\nDebugLevel = DEBL4\nDebugMode = 0x3000fff\n");
}

// Makes a repeatable byte pattern, zeros and newlines included, so that a receiver can rebuild it
// and compare. With seed 7 it begins 49, 180, 55: the third byte is (262 + 49) % 256.
std::string Body(std::size_t size, unsigned seed) {
    std::string body(size, '\0');
    for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<char>((k * 131 + seed * 7) % 256);
    return body;
}

std::vector<std::pair<std::string, std::string>> Drain(const char* queue) {
    std::vector<std::pair<std::string, std::string>> got;
    // Built before the child starts, so both sides use the test's pid and the same path.
    const std::string listing = "/tmp/zor-drain-" + std::to_string(getpid());
    EXPECT_EQ(RunApp([&](ZOR_ID& id) {
                  std::string text;
                  for (;;) {
                      ZORMSG_INFO info{};
                      std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
                      char* content = nullptr;
                      if (zor_getmsg(&id, &info, &content, 0) != 0) {
                          // Error 41 is the expected end of the loop; another error fails the
                          // child.
                          EXPECT_EQ(id.zorerrno, 41);
                          break;
                      }
                      const std::string body = info.MsgLen > 0 ? std::string(content, info.MsgLen) : "";
                      // The size goes before the body because a body may contain newlines. A
                      // message m1 holding "waiting" becomes "m1", "7" and "waiting", with a
                      // newline after the first two only.
                      text += std::string(info.MsgName) + '\n' + std::to_string(body.size()) + '\n' + body;
                  }
                  zortest::WriteFile(listing, text);
              }),
              0);
    const std::string text = zortest::ReadFile(listing);
    std::filesystem::remove(listing);
    // For that m1 record nameEnd is 2 and sizeEnd is 4, the body fills 5 to 11, and the next
    // record starts at 12.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nameEnd = text.find('\n', at);
        const std::size_t sizeEnd = text.find('\n', nameEnd + 1);
        const std::size_t size = std::stoul(text.substr(nameEnd + 1, sizeEnd - nameEnd - 1));
        got.emplace_back(text.substr(at, nameEnd - at), text.substr(sizeEnd + 1, size));
        at = sizeEnd + 1 + size;
    }
    return got;
}

void NodeTest::SetUp() {
    setenv("ZORHOMEDIR", ZOR_BUILD_HOME, 1);
    zortest::WriteFile(node_.root() + "/conf/KeshUser.Conf", Config());
    const RunResult start = RunProgram(node_.root(), kZor, {});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err << node_.SysLogText();
    ASSERT_NE(start.out.find("Pelmorix start OK !"), std::string::npos) << start.out;
    // Set only after a good start, so TearDown sends no abort to a node that failed to start; its
    // leftover processes are still ended there.
    started_ = true;
    baseRcvBuf_ = FreeRcvBuf();
    ASSERT_GT(baseRcvBuf_, 0);
}

// Reports each process that remains as a test failure and then kills it, so that it cannot disturb
// the next test. It looks at the node the environment currently names.
void EndLeftProcesses(const std::string& node) {
    // A killed process can take a while to leave on a loaded machine (a
    // sanitized one unmaps much): only one still there after that outlived
    // the abort.
    WaitFor([] { return NodeProcesses().empty(); }, std::chrono::seconds(20));
    for (const pid_t pid : NodeProcesses()) {
        std::string command = zortest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        ADD_FAILURE() << "process " << pid << " (" << command << ") of " << node << " outlived the test";
        kill(pid, SIGKILL);
    }
}

void NodeTest::TearDown() {
    if (started_) RunProgram(node_.root(), kZor, {"-cabort", "-y"});
    EndLeftProcesses("the node");
}

std::string NodeTest::Config() const { return zortest::ReadFile(ZOR_DEFAULT_CONF); }

void NodeTest::AbortAndStart() {
    RunProgram(node_.root(), kZor, {"-cabort", "-y"});
    started_ = false;
    ASSERT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, std::chrono::seconds(20)));
    const RunResult start = RunProgram(node_.root(), kZor, {});
    ASSERT_EQ(start.exitCode, 0) << start.out << node_.SysLogText();
    started_ = true;
    // The restarted node has a new buffer pool, so the count taken before the abort no longer
    // serves as the baseline.
    baseRcvBuf_ = FreeRcvBuf();
}

void NodeTest::StopNode() {
    const RunResult stop = RunProgram(node_.root(), kZor, {"-cstop", "-y"});
    // Cleared before the checks, so TearDown does not abort a node that was already asked to stop,
    // even when a check fails.
    started_ = false;
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.out, "ZOR Quiescence stop OK!!!\n\n") << node_.SysLogText();
    EXPECT_TRUE(zortest::WaitNoObjects()) << zortest::Join(zortest::LiveObjects());
    EXPECT_TRUE(WaitFor([] { return NodeProcesses().empty(); }, 10s));
}

}  // namespace e2e

namespace e2e {

namespace fs = std::filesystem;

PairNode::PairNode(const std::string& name, const char* exitLib) : name_(name) {
    static int serial = 0;
    // The pid separates test processes running at the same time, and the serial separates nodes
    // within one: zl1234_0, zl1234_1.
    ns_ = "zl" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    std::string pattern = (fs::temp_directory_path() / "zorpair.XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : "";
    for (const char* dir : {"home", "home/lib", "conf", "log", "files", "msg"}) fs::create_directories(root_ + "/" + dir);
    // The programs are shared with the build, but home/lib is the node's own, so each node can
    // have a different exit library or none.
    fs::create_directory_symlink(std::string(ZOR_BUILD_HOME) + "/bin", root_ + "/home/bin");
    if (exitLib != nullptr) fs::create_symlink(exitLib, ExitLib());
}

// Processes are ended first, then the shared memory objects are unlinked and the directories
// removed, so that nothing still running uses them.
PairNode::~PairNode() {
    // For looking into a failed run: the node stays up with its files.
    if (std::getenv("ZOR_KEEP_NODES") != nullptr) {
        std::fprintf(stderr, "kept node %s at %s (ZORIPCNS=%s)\n", name_.c_str(), root_.c_str(), ns_.c_str());
        return;
    }
    if (started_) Zor({"-cabort", "-y"});
    // Zor has not run if the node was never started, and another node may have been used last; the
    // search for processes needs this node's namespace.
    Use();
    EndLeftProcesses("node " + name_);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        const std::string file = entry.path().filename().string();
        // The %% after the namespace keeps zl1234_1 from also removing the objects of zl1234_10.
        if (file.rfind(ns_ + "%%", 0) == 0) shm_unlink(("/" + file).c_str());
    }
    fs::remove_all(root_, error);
}

// Changes the environment of the whole test process, so the last call wins until another node is
// used.
void PairNode::Use() const {
    setenv("ZORIPCNS", ns_.c_str(), 1);
    setenv("ZORHOMEDIR", (root_ + "/home").c_str(), 1);
    setenv("ZORCONFDIR", (root_ + "/conf").c_str(), 1);
    setenv("ZORLOGDIR", (root_ + "/log").c_str(), 1);
    setenv("ZORFILESDIR", (root_ + "/files").c_str(), 1);
    setenv("ZORMSGDIR", (root_ + "/msg").c_str(), 1);
}

RunResult PairNode::Zor(const std::vector<std::string>& args) const {
    Use();
    return RunProgram(root_, kZor, args);
}

void PairNode::Start(const std::string& config, int descriptorLimit) {
    zortest::WriteFile(root_ + "/conf/KeshUser.Conf", config);
    // Set before the start, so that a node that came up only in part is still aborted by the
    // destructor.
    started_ = true;
    if (descriptorLimit <= 0) {
        const RunResult start = Zor({});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << SysLog();
        return;
    }
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege; the node inherits it, and the test keeps its own. A limit of 0 or less means none
    // is set.
    const int limited = nodefix::RunChild([&] {
        const rlimit limit{static_cast<rlim_t>(descriptorLimit), static_cast<rlim_t>(descriptorLimit)};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        const RunResult start = Zor({});
        ASSERT_EQ(start.exitCode, 0) << start.out << start.err << SysLog();
    });
    ASSERT_EQ(limited, 0) << SysLog();
}

std::string PairNode::SysLog() const { return zortest::ReadFile(root_ + "/log/Pelmorix.sys"); }
std::string PairNode::PktLog() const { return zortest::ReadFile(root_ + "/log/Pelmorix.pkt"); }
std::string PairNode::Trace(const std::string& file) const { return zortest::ReadFile(root_ + "/log/" + file); }

PairNode::Lines PairNode::ReadLines() const {
    Use();
    return ReadTables<Lines>([] {
        Lines lines{};
        const KrnlShmView& krnl = View().Krnl;
        // Lines beyond the first 16 are not reported.
        lines.count = std::min(krnl.Head->LineNum, 16);
        const auto* sip = reinterpret_cast<const SIP*>(krnl.SIP);
        for (int i = 0; i < lines.count; ++i) {
            lines.stats[i] = sip[i].stats;
            lines.secBits[i] = sip[i].SecExitDefine;
        }
        return lines;
    });
}

int PairNode::LineIn(std::uint8_t stats) const {
    const Lines lines = ReadLines();
    // The search skips index 0 and returns the lowest matching line, or -1.
    for (int i = 1; i < lines.count; ++i)
        if (lines.stats[i] == stats) return i;
    return -1;
}

void HubAndLeafTest::SetUp() {
    const int port = FreePort();
    // The hub starts first, so that it can already listen on the port when the leaf connects.
    ASSERT_NO_FATAL_FAILURE(hub_.Start(hubConfig_(port)));
    ASSERT_NO_FATAL_FAILURE(leaf_.Start(leafConfig_(port)));
    ASSERT_TRUE(WaitFor([&] { return leaf_.LineIn(SIP_CONNECTED) == 1; }, std::chrono::seconds(60))) << leaf_.SysLog();
}

// Returns the names of up to count messages, ending early at the first get that fails. The listing
// is rewritten after each message, so names already received survive if the child ends early.
std::vector<std::string> GetNames(const PairNode& node, const char* queue, std::size_t count, int quiet) {
    node.Use();
    const std::string listing = node.LogDir() + "/got.txt";
    // Empties the listing, which an earlier call on this node may have left behind.
    zortest::WriteFile(listing, "");
    RunApp([&](ZOR_ID& id) {
        std::string text;
        // Leaves room for one last wait within 40 seconds: with quiet at 5, no get begins after 35
        // seconds.
        const auto stopAsking = std::chrono::steady_clock::now() + std::chrono::seconds(40 - quiet);
        for (std::size_t k = 0; k < count && std::chrono::steady_clock::now() < stopAsking; ++k) {
            ZORMSG_INFO info{};
            std::snprintf(info.QueName, sizeof info.QueName, "%s", queue);
            char* content = nullptr;
            if (zor_getmsg(&id, &info, &content, quiet) != 0) break;
            text += std::string(info.MsgName) + "\n";
            zortest::WriteFile(listing, text);
        }
    });
    std::vector<std::string> names;
    const std::string text = zortest::ReadFile(listing);
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(text.substr(at, nl - at));
    return names;
}

}  // namespace e2e
