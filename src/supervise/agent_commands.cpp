/*
 * Carries out the commands that stations send to the supervision agent, writing replies into the
 * slot's Out buffer. A connection starts in StationAccepted with a challenge, and RunCommand takes
 * nothing else until it is answered. Reports and configuration files are then answered at once,
 * while an upload opens a sink in the slot that UploadComplete collects when the file has arrived.
 * The files of one upgrade gather in the shared Agent().Staged list, and the last one triggers
 * FinishUpgrade. UpgradeSlot and UpgradeCount track that upgrade and must be reset together.
 */
#include "supervise/agent_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "crypt/sha256.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/log_text.h"
#include "node/segments.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_reports.h"
#include "supervise/agent_server.h"
#include "supervise/agent_upgrade.h"

namespace {

constexpr char kCmdAnswer = '@';
constexpr std::size_t kNonceBytes = 16;
constexpr unsigned kConfMode = 0640;
constexpr unsigned kProgramMode = 0750;
constexpr char kAgentProgram[] = "bin/zorsupervise";
constexpr char kUploadEnding[] = "__UPT__";
constexpr std::int64_t kMaxUploadFiles = 100;
constexpr auto kUpgradePause = std::chrono::seconds(1);

AgentSlot& SlotAt(int idx) { return Agent().Slots[static_cast<std::size_t>(idx)]; }

// The result is always false, so a handler can log the refusal and fail in a single return
// statement.
bool Refuse(const AgentSlot& slot, const char* what) {
    ErrHere(kErrRefused);
    WriteSysLog("zorsupervise: %s refused, %s", what, slot.Peer.c_str());
    return false;
}

// What a station changed, with its address.
void LogChange(const AgentSlot& slot, const std::string& what) {
    LogHere('I', 0);
    WriteSysLog("zorsupervise: %s, %s", what.c_str(), slot.Peer.c_str());
}

// The directories a station's file may lie in.
std::array<std::string, 2> NodeRoots() { return {Env().HomeDir, Env().ConfDir}; }

// The hex form keeps a random byte from being a line break, which would end the AUTH line early.
std::string RandomNonce() {
    std::string bytes(kNonceBytes, '\0');
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return zorcrypt::HexText(zorcrypt::Bytes(bytes));
}

std::string LowerCase(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 may become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The agent's own program, whatever case or ending the station gave it.
bool IsAgentProgram(const std::string& relative) {
    // Both "BIN/ZorSupervise" and "bin/zorsupervise.EXE" match, but the directory part is needed:
    // "zorsupervise" alone is treated as an ordinary file.
    const std::string name = LowerCase(relative);
    return name == kAgentProgram || name == std::string(kAgentProgram) + ".exe";
}

// Bad arguments get an empty line as the reply and count as handled, unlike the file commands,
// which return false when they refuse.
bool RunReport(int idx, char command, bool clear, std::string_view args) {
    ReportArgs parsed;
    if (!ParseReportArgs(args, &parsed)) {
        Refuse(SlotAt(idx), "report with bad arguments");
        SlotAt(idx).Out += '\n';
        return true;
    }
    // A clear needs at least one selector and doesn't apply to the two queue description commands;
    // otherwise the mark is ignored and the report is still sent. The clear comes before
    // BuildReport, so the report is built after it has taken effect.
    if (clear && command != kCmdSndQueDes && command != kCmdRcvQueDes && !parsed.Selectors.empty()) {
        LogChange(SlotAt(idx), std::string("clear of command ") + command + " queue index " +
                                   std::to_string(parsed.Index) + ", " + std::to_string(parsed.Selectors.size()) +
                                   " selectors");
        ClearSelected(command, parsed);
    }
    Report report;
    if (!BuildReport(command, parsed, &report)) return true;  // the member was not got: nothing sent
    SlotAt(idx).Out += ReplyText(report);
    return true;
}

bool SendConf(int idx, std::string_view args) {
    FileArgs file;
    std::string name;
    if (!ParseFileArgs(args, false, &file) || (name = CheckStationPath(file.Name, false)).empty())
        return Refuse(SlotAt(idx), "file name");
    // The path is resolved under the configuration directory, yet may end up in either node root,
    // for example through a link.
    const std::string path = ResolveInside(Env().ConfDir, name, NodeRoots(), false);
    if (path.empty()) return Refuse(SlotAt(idx), ("file [" + LogSafe(name) + "] (missing or outside the node)").c_str());
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    // The length is bounded by the field's size, so a name that fills it without a terminator
    // isn't read past its end.
    const std::string node(ctrl->Sys.LocalNodeName, strnlen(ctrl->Sys.LocalNodeName, sizeof ctrl->Sys.LocalNodeName));
    std::string frame = ConfFileFrame(path, name, node);
    if (frame.empty()) return false;
    SlotAt(idx).Out += frame;
    return true;
}

// Opens the slot's sink for one incoming file. Success means only that receiving can begin;
// nothing is installed until UploadComplete has checked the whole file.
bool StartUpload(int idx, char command, const std::string& relative, const FileArgs& file, unsigned mode,
                 const std::string& replaces = {}) {
    AgentSlot& slot = SlotAt(idx);
    // Configuration files are relative to the configuration directory, uploaded files to the home
    // directory.
    const std::string& base = command == kCmdRecvConf ? Env().ConfDir : Env().HomeDir;
    const std::string target = ResolveInside(base, relative, NodeRoots(), true);
    if (target.empty()) return Refuse(slot, ("file [" + LogSafe(relative) + "] (outside the node)").c_str());
    SinkPlan plan{target, replaces, relative, file.Size, mode, file.Digest};
    // Two names of one file (a link and what it leads to) would share their
    // part and backup files: the second would undo the first's backup.
    for (const std::unique_ptr<FileSink>& staged : Agent().Staged)
        if (staged->Meets(plan))
            return Refuse(slot, ("upload of [" + LogSafe(relative) + "] (it names the file of [" +
                                 LogSafe(staged->named()) + "] again)")
                                    .c_str());
    slot.Sink = FileSink::Open(std::move(plan));
    // UploadComplete reads this to tell a file installed at once from one that joins the staged
    // upgrade.
    slot.SinkCommand = command;
    return slot.Sink != nullptr;
}

bool RecvConf(int idx, std::string_view args) {
    FileArgs file;
    std::string name;
    if (!ParseFileArgs(args, true, &file) || (name = CheckStationPath(file.Name, false)).empty())
        return Refuse(SlotAt(idx), "file name");
    if (!Agent().Setting.UploadEnable) return Refuse(SlotAt(idx), "configuration upload (not enabled)");
    return StartUpload(idx, kCmdRecvConf, name, file, kConfMode);
}

// The files of an upload are staged beside their targets while the node
// runs on; only when every one has come and matched its digest is the node
// stopped and are they put in place together.
bool Upload(int idx, std::string_view args) {
    AgentState& agent = Agent();
    FileArgs file;
    std::string path;
    if (!ParseFileArgs(args, true, &file) || (path = CheckStationPath(file.Name, true)).empty() ||
        file.Count < 1 || file.Count > kMaxUploadFiles)
        return Refuse(SlotAt(idx), "upload path");
    if (!agent.Setting.UploadEnable) return Refuse(SlotAt(idx), "upload (not enabled)");
    // True only for the first file, before any slot owns an upgrade. The other stations are
    // disconnected, while slot 0, the listening socket, stays open until FinishUpgrade. The total
    // is fixed here: a later file's Count is checked for range but doesn't change it.
    if (agent.UpgradeCount == 0 && agent.UpgradeSlot < 0) {
        for (int i = 1; i < kAgentSlots; ++i)
            if (i != idx) Agent_CloseSock(i);
        agent.UpgradeSlot = idx;
        agent.UpgradeTotal = static_cast<int>(file.Count);
        agent.AgentReplaced = false;
    }
    // The agent's own program is staged beside it, for the kernel to put in
    // place, with the owner and mode of the program it replaces.
    if (IsAgentProgram(path)) {
        agent.AgentReplaced = true;
        // The new program arrives as "bin/zorsupervise__UPT__", so the running one isn't
        // overwritten; the last argument names the program it is to replace.
        return StartUpload(idx, kCmdUpload, std::string(kAgentProgram) + kUploadEnding, file, kProgramMode,
                           JoinPath(Env().HomeDir, kAgentProgram));
    }
    return StartUpload(idx, kCmdUpload, path, file, kProgramMode);  // false aborts the upgrade
}

const char* NodeState(const UpgradeResult& result) {
    // Stopped is tested first because a node that was never stopped can't be described as started
    // again.
    if (!result.Stopped) return "not stopped";
    return result.NodeServes ? "started again" : "not started";
}

// The station is answered only once the node serves on the new files; a
// failed upgrade is answered by closing its connection without the reply.
void FinishUpgrade(int idx) {
    AgentState& agent = Agent();
    const std::string peer = SlotAt(idx).Peer;
    LogChange(SlotAt(idx), "upgrade of " + std::to_string(agent.Staged.size()) + " files: the node is stopped");
    // The restarted node's agent must find the port free.
    Agent_CloseSock(0);
    // Three outcomes are told apart below: in place and serving, replaced but put back, or nothing
    // replaced. The staged sinks must live through this call and are released right after it.
    const UpgradeResult result = RunUpgrade(agent.Staged, agent.AgentReplaced);
    agent.Staged.clear();
    // Logged before the station hears of it.
    ErrHere(-1);
    if (result.InPlace) {
        LogHere('I', 0);
        WriteSysLog("zorsupervise: upgrade from %s in place, node started again", peer.c_str());
    } else if (result.Replaced) {
        WriteSysLog("zorsupervise: upgrade from %s failed, the node did not serve on the new files; every file put "
                    "back, node %s",
                    peer.c_str(), NodeState(result));
    } else {
        WriteSysLog("zorsupervise: upgrade from %s failed, nothing replaced, node %s", peer.c_str(), NodeState(result));
    }
    AgentSlot& slot = SlotAt(idx);
    if (result.InPlace) {
        slot.Out += '\n';
        // The reply is sent directly, since the sockets are closed below. Starting at Sent skips
        // what has already gone out: with 10 bytes in Out and 9 sent, only the final newline is
        // written. The wait is limited to five seconds.
        platform::SendAll(slot.Sock, std::string_view(slot.Out).substr(slot.Sent),
                          std::chrono::steady_clock::now() + std::chrono::seconds(5));
        std::this_thread::sleep_for(kUpgradePause);
    }
    // The upgrade is taken off the record before the sockets close, so no slot still counts as its
    // owner while they do.
    agent.UpgradeSlot = -1;
    agent.UpgradeCount = 0;
    Agent_CloseAllSocket();
    agent.ExitCode = result.InPlace ? 0 : 1;
}

}  // namespace

// The answer is "@ " and the hex HMAC-SHA256 of the nonce, keyed with the secret: 2 + 64 = 66
// characters. The message is the nonce's hex text as sent in the AUTH line, not the bytes behind
// it, so a station must not decode it first.
std::string ChallengeAnswer(const std::string& secret, const std::string& nonce) {
    return std::string(1, kCmdAnswer) + " " +
           zorcrypt::HexText(zorcrypt::HmacSha256(zorcrypt::Bytes(secret), zorcrypt::Bytes(nonce)));
}

// Slots are reused, so the login of the previous connection is cleared and Out is assigned rather
// than appended to. The fresh nonce makes an answer given on an earlier connection useless here.
void StationAccepted(int idx) {
    AgentSlot& slot = SlotAt(idx);
    slot.Authed = false;
    slot.Nonce = RandomNonce();
    slot.Out = "AUTH " + slot.Nonce + "\n";
}

bool RunCommand(int idx, const std::string& body) {
    AgentSlot& slot = SlotAt(idx);
    const char command = body.empty() ? '\0' : body[0];
    if (!slot.Authed) {
        // The whole body is compared, prefix included, so extra text after a correct digest is
        // refused too.
        if (command != kCmdAnswer ||
            !zorcrypt::SameSecretText(body, ChallengeAnswer(Agent().Setting.Secret, slot.Nonce)))
            return Refuse(slot, "station without the secret");
        slot.Authed = true;
        slot.Out += '\n';
        return true;
    }
    // During an upload only the next file of the upload is taken.
    if (Agent().UpgradeSlot == idx && command != kCmdUpload) {
        // The slot is closed here and the frame reported as handled, so the result of Refuse is
        // dropped.
        Refuse(slot, "frame inside an upload");
        Agent_CloseSock(idx);
        return true;
    }
    // The body is a command character, a second character that may be the clear mark, then the
    // arguments from the third on. A body of one or two characters has empty arguments.
    const std::string_view args = body.size() > 2 ? std::string_view(body).substr(2) : std::string_view{};
    const bool clear = body.size() > 1 && body[1] == kClearMark;
    if (IsReportCommand(command)) return RunReport(idx, command, clear, args);
    switch (command) {
    case kCmdSendConf: return SendConf(idx, args);
    case kCmdRecvConf: return RecvConf(idx, args);
    case kCmdUpload: return Upload(idx, args);
    // An unknown command, or an empty body, is answered with an empty line and keeps the
    // connection.
    default: slot.Out += '\n'; return true;
    }
}

bool UploadComplete(int idx) {
    AgentState& agent = Agent();
    AgentSlot& slot = SlotAt(idx);
    // Taking the sink out first frees the slot for the next file, and every early return below
    // then destroys the sink.
    std::unique_ptr<FileSink> sink = std::move(slot.Sink);
    if (!sink->Finish()) return false;
    const std::string what = "[" + LogSafe(sink->target()) + "]";
    if (slot.SinkCommand == kCmdRecvConf) {
        // A configuration file is installed at once, without stopping the node. KeepInstalled
        // follows only when InstallFiles has succeeded, and the station gets its empty line after
        // both.
        if (!InstallFiles({&sink, 1})) return false;
        KeepInstalled({&sink, 1});
        LogChange(slot, "configuration file " + what + " replaced");
        slot.Out += '\n';
        return true;
    }
    LogChange(slot, "upload file " + what + " received");
    agent.Staged.push_back(std::move(sink));
    // With a total of 3, the third file brings the count to 3 and starts the upgrade; earlier
    // files get no reply. FinishUpgrade closes all sockets, so the slot must not be used after it.
    if (++agent.UpgradeCount >= agent.UpgradeTotal) FinishUpgrade(idx);
    return true;
}

void AbortUpgrade() {
    AgentState& agent = Agent();
    ErrHere(-1);
    // The counts are logged before they are reset. UpgradeTotal may keep its old value, because
    // the first file of the next upgrade sets it again.
    WriteSysLog("zorsupervise: upload aborted after %d of %d files; nothing was replaced", agent.UpgradeCount,
                agent.UpgradeTotal);
    agent.Staged.clear();  // the staged files go with their objects
    agent.UpgradeSlot = -1;
    agent.UpgradeCount = 0;
    agent.AgentReplaced = false;
}
