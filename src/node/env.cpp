#include "node/env.h"

#include <atomic>
#include <cstdlib>

#include "node/log.h"
#include "platform/file_size_signal.h"

namespace {

NodeEnv g_env;
std::atomic<bool> g_envChecked{false};
// Per thread: logins of one process run their calls in parallel threads,
// and each must read back the code of its own failure.
thread_local int t_lastCode = 0;

// A variable's value; missing and empty are alike.
std::string Var(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Only the kernel-side programs keep a trace; the others (and negative ids)
// have none.
const char* TraceName(int programId) {
    switch (programId) {
        case kPrgMonitor: return "zormoni.dbg";
        case kPrgKernel: return "zord.dbg";
        case kPrgSupervise: return "zorsupervise.dbg";
        case kPrgPsBroker: return "zorpsbroker.dbg";
        default: return nullptr;
    }
}

}  // namespace

const NodeEnv& Env() { return g_env; }

bool EnvChecked() { return g_envChecked.load(); }

int LastCode() { return t_lastCode; }

void SetLastCode(int code) { t_lastCode = code; }

std::string MakeIpcKeyPath(std::string_view confDir) {
    // "/x/" and "/x" are one node; a lone "/" stays a key of its own.
    while (confDir.size() > 1 && IsSeparator(confDir.back())) confDir.remove_suffix(1);
    std::string key;
    key.reserve(confDir.size());
    for (char c : confDir) {
        if (IsSeparator(c)) {
            key += '_';
        } else if (c >= 'A' && c <= 'Z') {
            key += static_cast<char>(c - 'A' + 'a');
        } else {
            key += c;
        }
    }
    return key;
}

std::string JoinPath(std::string_view dir, std::string_view file) {
    std::string path(dir);
    if (path.empty() || path.back() != '/') path += '/';
    path += file;
    return path;
}

int CheckEnv() {
    // Every program of a node passes here first.
    platform::KeepWritesPastFileSizeLimit();
    // A trace still open belongs to the previous environment.
    CloseLogFile();
    g_envChecked.store(false);
    g_env = NodeEnv{};

    NodeEnv env;
    bool failed = false;
    env.HomeDir = Var("ZORHOMEDIR");
    env.ConfDir = Var("ZORCONFDIR");
    env.LogDir = Var("ZORLOGDIR");
    failed = env.HomeDir.empty() || env.ConfDir.empty() || env.LogDir.empty();

    env.SndFilesDir = Var("ZORSNDFILESDIR");
    if (!env.SndFilesDir.empty()) env.RcvFilesDir = Var("ZORRCVFILESDIR");
    if (env.SndFilesDir.empty() || env.RcvFilesDir.empty()) {
        const std::string files = Var("ZORFILESDIR");
        if (files.empty()) failed = true;
        env.SndFilesDir = env.RcvFilesDir = files;
    }

    env.MsgDir = Var("ZORMSGDIR");
    if (env.MsgDir.empty() || failed) return -1;

    env.KeshUserConf = JoinPath(env.ConfDir, "KeshUser.Conf");
    env.KeshUserBin = JoinPath(env.ConfDir, "KeshUser.bin");
    env.KeshCliBrokerConf = JoinPath(env.ConfDir, "KeshCliBroker.Conf");
    env.KeshCliBrokerBin = JoinPath(env.ConfDir, "KeshCliBroker.bin");
    env.KeshJndiConf = JoinPath(env.ConfDir, "KeshJndi.Conf");
    env.KeshJndiBin = JoinPath(env.ConfDir, "KeshJndi.bin");
    env.SysLogFile = JoinPath(env.LogDir, "Pelmorix.sys");
    env.PktLogFile = JoinPath(env.LogDir, "Pelmorix.pkt");
    env.TrcFile = JoinPath(env.LogDir, "Pelmorix.trc");
    if (const char* trace = TraceName(LogPrgId())) env.DbgLogFile = JoinPath(env.LogDir, trace);
    env.TransFile = JoinPath(env.MsgDir, "transtat.log");
    env.TopicFile = JoinPath(env.MsgDir, "zor_topic");
    env.SubFile = JoinPath(env.MsgDir, "zor_sub");
    env.IpcKeyPath = MakeIpcKeyPath(env.ConfDir);

    g_env = std::move(env);
    g_envChecked.store(true);
    return 0;
}
