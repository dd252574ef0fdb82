// A node's environment: directories, file paths, the node key and the
// calling thread's last error number.
#pragma once

#include <string>
#include <string_view>

struct NodeEnv {
    std::string HomeDir, ConfDir, LogDir, SndFilesDir, RcvFilesDir, MsgDir;
    std::string KeshUserConf, KeshUserBin;
    std::string KeshCliBrokerConf, KeshCliBrokerBin;
    std::string KeshJndiConf, KeshJndiBin;
    std::string SysLogFile, PktLogFile, TrcFile, DbgLogFile;  // DbgLogFile empty: no trace
    std::string TransFile, TopicFile, SubFile;
    std::string IpcKeyPath;
};

// Filled by CheckEnv; read-only afterwards.
const NodeEnv& Env();

// Reads the node's variables and builds every path and the node key; 0, or
// -1 when a required variable is missing or empty (the values are then all
// empty and EnvChecked is false). Set the program id first (SetLogPrgId,
// node/log.h): it selects the debug trace. Runs before the process starts
// threads that log.
int CheckEnv();
bool EnvChecked();

// The node key of a configuration directory: trailing separators dropped,
// A to Z lower-cased, every "\" and "/" turned into "_". Two spellings of
// one directory that differ only so are one node.
std::string MakeIpcKeyPath(std::string_view confDir);

// "<dir>/<file>", with no doubled separator.
std::string JoinPath(std::string_view dir, std::string_view file);

// The calling thread's last error number (written into every error-log
// header).
int LastCode();
void SetLastCode(int code);
