/*
 * Settles at start which of a node's two configuration files is used, loads it and rewrites the
 * other from it. GetConfigFile passes the environment's paths to GetConfigFileAt, which tries the
 * text file first and turns to the binary one only when the text file does not exist. Text goes
 * through LoadConfigText, which also runs the validity check and drops the records if they are
 * refused. The save routines change the loaded records while they write, so nothing else may use
 * the password fields meanwhile.
 */
#include "config/config_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config/config_log.h"
#include "config/config_valid.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "node/env.h"

namespace {

constexpr char kNullPassword[] = "NULL";

// The password fields of the loaded records.
std::vector<char*> PasswordFields() {
    // The pointers lead into the loaded records themselves, so they must not be used after the
    // records are freed or sorted.
    std::vector<char*> fields;
    if (System* sys = CfgSystem()) fields.push_back(sys->LocalPassword);
    for (DownNodeRecord& node : DownNodes()) fields.push_back(node.DownPassword);
    return fields;
}

enum class Presence { Readable, Absent, Unreadable };

Presence Probe(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (fd >= 0) {
        ::close(fd);
        return Presence::Readable;
    }
    // Only ENOENT lets the caller fall back to the binary file; a permission error, for example,
    // counts as Unreadable and stops the load.
    return errno == ENOENT ? Presence::Absent : Presence::Unreadable;
}

void LogLoad(int code, const char* text) {
    CfCtrlErr(code);
    WriteSysLog("%s", text);
}

}  // namespace

std::int32_t LoadConfigText(const char* path) {
    // The flag is global and outlives a load, so an earlier result must not leak into this one.
    EventQueueMissing = false;
    if (ReadTxtParaFile(path) != 0) return -1;
    const std::string what = std::string("read TxtParaFile error, [") + path + "]";
    if (RefuseInvalidConfig(what.c_str()) == 0) return 0;
    FreeConfigRecords();
    return -1;
}

std::int32_t SaveConfigTextKeep(const char* path, std::int32_t templateFlag) {
    // An empty password is written as "NULL", which reads back as empty.
    std::vector<char*> passwords = PasswordFields();
    for (char* pw : passwords)
        if (pw[0] == '\0') std::memcpy(pw, kNullPassword, sizeof kNullPassword);
    std::int32_t result = WriteTxtParaFile(path, templateFlag);
    // Runs even when the write failed, so that the records in memory do not keep "NULL" as a real
    // password.
    for (char* pw : passwords) ClearNullPassword(pw);
    return result;
}

std::int32_t SaveConfigText(const char* path, std::int32_t templateFlag) {
    std::int32_t result = SaveConfigTextKeep(path, templateFlag);
    if (const ConfigSchema* schema = ParaFile_Schema()) schema->FreeRecords();
    return result;
}

std::int32_t GetConfigFileAt(const char* confPath, const char* binPath) {
    InstallConfigSchema();
    EventQueueMissing = false;

    switch (Probe(confPath)) {
    case Presence::Readable:
        if (LoadConfigText(confPath) != 0) {
            LogLoad(-1, "GetConfigFile read configure text file error");
            return -1;
        }
        // The records are already loaded, so a failed write of the binary file is logged but does
        // not fail the load.
        if (WriteBinParaFile(binPath) != 0) LogLoad(-1, "GetConfigFile write configure bin file error");
        return 0;
    case Presence::Unreadable:
        // The administrator's file is there but cannot be read: starting
        // from the binary file would overwrite it.
        CfCtrlErr(kFileOpenError);
        WriteSysLog("open TxtParaFile error, [%s]", confPath);
        LogLoad(-1, "GetConfigFile read configure text file error");
        return -1;
    case Presence::Absent:
        break;
    }

    if (Probe(binPath) != Presence::Readable) {
        LogLoad(1, "GetConfigFile open configure bin & text file error");
        if (FillDefaultRecords() != 0 || SaveConfigText(confPath, 1) != 0)
            LogLoad(-1, "GetConfigFile write configure text file error");
        // SaveConfigText is skipped when filling the defaults fails, so the records are released
        // here as well.
        FreeConfigRecords();
        return -1;
    }
    if (ReadBinParaFile(binPath) != 0) {
        LogLoad(-1, "GetConfigFile read configure bin file error");
        return -1;
    }
    bool eventQueue = false;
    for (const RecvQueueRecord& q : RecvQueues())
        if (std::strncmp(q.QueRcvName, "EVENT", sizeof q.QueRcvName) == 0) eventQueue = true;
    if (!eventQueue) EventQueueMissing = true;
    // The variant that keeps the records is needed here, because the caller goes on to use them.
    if (SaveConfigTextKeep(confPath, 0) != 0) LogLoad(-1, "GetConfigFile write configure text file error");
    return 0;
}

std::int32_t GetConfigFile() {
    if (!EnvChecked()) return -1;
    const NodeEnv& env = Env();
    return GetConfigFileAt(env.KeshUserConf.c_str(), env.KeshUserBin.c_str());
}
