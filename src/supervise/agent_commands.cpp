#include "supervise/agent_commands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "crypt/sha256.h"
#include "node/env.h"
#include "node/log.h"
#include "node/segments.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_node.h"
#include "supervise/agent_reports.h"
#include "supervise/agent_server.h"

namespace {

constexpr int kErrRefused = 5003;
constexpr char kCmdAnswer = '@';
constexpr std::size_t kNonceBytes = 16;
constexpr unsigned kConfMode = 0640;
constexpr unsigned kProgramMode = 0750;
constexpr char kAgentProgram[] = "bin/zorsupervise";
constexpr char kUploadEnding[] = "__UPT__";
constexpr std::int64_t kMaxUploadFiles = 100;
constexpr auto kUpgradePause = std::chrono::seconds(1);

AgentSlot& SlotAt(int idx) { return Agent().Slots[static_cast<std::size_t>(idx)]; }

bool Refuse(const AgentSlot& slot, const char* what) {
    ErrHere(kErrRefused);
    WriteSysLog("zorsupervise: %s refused, %s", what, slot.Peer.c_str());
    return false;
}

std::string RandomNonce() {
    std::string bytes(kNonceBytes, '\0');
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return zorcrypt::HexText(zorcrypt::Bytes(bytes));
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The agent's own program, whatever case or ending the station gave it.
bool IsAgentProgram(const std::string& relative) {
    const std::string name = LowerCase(relative);
    return name == kAgentProgram || name == std::string(kAgentProgram) + ".exe";
}

bool RunReport(int idx, char command, bool clear, std::string_view args) {
    ReportArgs parsed;
    if (!ParseReportArgs(args, &parsed)) {
        Refuse(SlotAt(idx), "report with bad arguments");
        SlotAt(idx).Out += '\n';
        return true;
    }
    if (clear && command != kCmdSndQueDes && command != kCmdRcvQueDes) ClearSelected(command, parsed);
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
    const KrnlCtrl* ctrl = View().Krnl.Ctrl;
    const std::string node(ctrl->Sys.LocalNodeName, strnlen(ctrl->Sys.LocalNodeName, sizeof ctrl->Sys.LocalNodeName));
    std::string frame = ConfFileFrame(JoinPath(Env().ConfDir, name), name, node);
    if (frame.empty()) return false;
    SlotAt(idx).Out += frame;
    return true;
}

bool StartUpload(int idx, char command, const std::string& relative, std::int64_t size, unsigned mode) {
    AgentSlot& slot = SlotAt(idx);
    const std::string& base = command == kCmdRecvConf ? Env().ConfDir : Env().HomeDir;
    slot.Sink = FileSink::Open(JoinPath(base, relative), size, mode);
    slot.SinkCommand = command;
    return slot.Sink != nullptr;
}

bool RecvConf(int idx, std::string_view args) {
    FileArgs file;
    std::string name;
    if (!ParseFileArgs(args, true, &file) || (name = CheckStationPath(file.Name, false)).empty())
        return Refuse(SlotAt(idx), "file name");
    if (!Agent().Setting.UploadEnable) return Refuse(SlotAt(idx), "configuration upload (not enabled)");
    return StartUpload(idx, kCmdRecvConf, name, file.Size, kConfMode);
}

bool Upload(int idx, std::string_view args) {
    AgentState& agent = Agent();
    FileArgs file;
    std::string path;
    if (!ParseFileArgs(args, true, &file) || (path = CheckStationPath(file.Name, true)).empty() ||
        file.Count < 1 || file.Count > kMaxUploadFiles)
        return Refuse(SlotAt(idx), "upload path");
    if (!agent.Setting.UploadEnable) return Refuse(SlotAt(idx), "upload (not enabled)");
    if (agent.UpgradeCount == 0) {
        for (int i = 1; i < kAgentSlots; ++i)
            if (i != idx) Agent_CloseSock(i);
        agent.UpgradeSlot = idx;
        agent.UpgradeTotal = static_cast<int>(file.Count);
        if (!StopNodeForUpgrade()) {
            AbortUpgrade();
            return false;
        }
    }
    if (IsAgentProgram(path)) {
        path = std::string(kAgentProgram) + kUploadEnding;
        agent.AgentReplaced = true;
    }
    if (!StartUpload(idx, kCmdUpload, path, file.Size, kProgramMode)) {
        Agent_CloseSock(idx);  // aborts the upgrade
        return true;
    }
    return true;
}

void FinishUpgrade(int idx) {
    AgentState& agent = Agent();
    AgentSlot& slot = SlotAt(idx);
    slot.Out += '\n';
    platform::SendAll(slot.Sock, std::string_view(slot.Out).substr(slot.Sent),
                      std::chrono::steady_clock::now() + std::chrono::seconds(5));
    std::this_thread::sleep_for(kUpgradePause);
    agent.UpgradeSlot = -1;
    Agent_CloseAllSocket();
    std::this_thread::sleep_for(kUpgradePause);
    const bool restarted = RestartNode(agent.AgentReplaced);
    agent.UpgradeCount = 0;
    agent.ExitCode = restarted ? 0 : 1;
}

}  // namespace

std::string ChallengeAnswer(const std::string& secret, const std::string& nonce) {
    return std::string(1, kCmdAnswer) + " " +
           zorcrypt::HexText(zorcrypt::HmacSha256(zorcrypt::Bytes(secret), zorcrypt::Bytes(nonce)));
}

void StationAccepted(int idx) {
    const std::string& secret = Agent().Setting.Secret;
    if (secret.empty()) return;
    AgentSlot& slot = SlotAt(idx);
    slot.Authed = false;
    slot.Nonce = RandomNonce();
    slot.Out = "AUTH " + slot.Nonce + "\n";
}

bool RunCommand(int idx, const std::string& body) {
    AgentSlot& slot = SlotAt(idx);
    const char command = body.empty() ? '\0' : body[0];
    if (!slot.Authed) {
        if (command != kCmdAnswer ||
            !zorcrypt::SameSecretText(body, ChallengeAnswer(Agent().Setting.Secret, slot.Nonce)))
            return Refuse(slot, "station without the secret");
        slot.Authed = true;
        slot.Out += '\n';
        return true;
    }
    // During an upload only the next file of the upload is taken.
    if (Agent().UpgradeSlot == idx && command != kCmdUpload) {
        Refuse(slot, "frame inside an upload");
        Agent_CloseSock(idx);
        return true;
    }
    const std::string_view args = body.size() > 2 ? std::string_view(body).substr(2) : std::string_view{};
    const bool clear = body.size() > 1 && body[1] == kClearMark;
    if (IsReportCommand(command)) return RunReport(idx, command, clear, args);
    switch (command) {
    case kCmdSendConf: return SendConf(idx, args);
    case kCmdRecvConf: return RecvConf(idx, args);
    case kCmdUpload: return Upload(idx, args);
    default: slot.Out += '\n'; return true;
    }
}

bool UploadComplete(int idx) {
    AgentState& agent = Agent();
    AgentSlot& slot = SlotAt(idx);
    const char command = slot.SinkCommand;
    const bool committed = slot.Sink->Commit(command == kCmdRecvConf);
    slot.Sink.reset();
    if (!committed) return false;
    if (command == kCmdRecvConf) {
        slot.Out += '\n';
        return true;
    }
    if (++agent.UpgradeCount >= agent.UpgradeTotal) FinishUpgrade(idx);
    return true;
}

void AbortUpgrade() {
    AgentState& agent = Agent();
    ErrHere(-1);
    WriteSysLog("zorsupervise: upload aborted after %d of %d files; the node is started again", agent.UpgradeCount,
                agent.UpgradeTotal);
    agent.UpgradeSlot = -1;
    agent.UpgradeCount = 0;
    Agent_CloseAllSocket();
    RestartNode(false);
    agent.ExitCode = 1;
}
