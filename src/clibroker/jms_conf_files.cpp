/*
 * Loads the broker's and the JNDI configuration, each kept as a text file and a binary file, and
 * writes them back. LoadPair decides for either pair which file to believe and rebuilds the other
 * from it; a FilePair carries the paths, kind and schema functions that make the two runs differ.
 * Records pass through process-wide arrays, not through arguments, so a schema must be installed
 * before text is read or written, and arrays must be free before a binary file is read.
 * JmsConf_Load runs the broker pair first, then the JNDI pair.
 */
#include "clibroker/jms_conf_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "config/clibroker_schema.h"
#include "config/parafile.h"
#include "node/env.h"
#include "node/log.h"
#include "platform/descriptor.h"
#include "platform/file_replace.h"

namespace {

// The caller passes its own __LINE__, so the log names the place of failure and not this helper.
// The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
void LogLoad(int code, const char* text, int line) {
    SetErrHead(code, "clibroker/jms_conf_files", line);
    WriteSysLog("%s", text);
}

// Absent and Unreadable are kept apart because LoadPair may create or rebuild a file only where
// none exists.
enum class Presence { Readable, Absent, Unreadable };

Presence Probe(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (fd >= 0) {
        ::close(fd);
        return Presence::Readable;
    }
    // Only ENOENT counts as absent. A file without read permission, for example, gives EACCES and
    // so Unreadable, which stops the load where Absent would let it go on.
    return errno == ENOENT ? Presence::Absent : Presence::Unreadable;
}

// One of the two file pairs and how its loader behaves.
struct FilePair {
    const char* Caller;  // the loader's name in its messages
    std::string Conf;
    std::string Bin;
    // Selects the record layout in the binary reader and writer, which take it as an argument,
    // unlike the text functions.
    int Kind;
    void (*Install)();
    std::int32_t (*Free)();
    bool ReadTemplate;   // a template written for want of both files is then read
};

std::string Message(const FilePair& pair, const char* what) { return std::string(pair.Caller) + " " + what; }

int LoadPair(const FilePair& pair) {
    // The text reader and writer get no hint of which records are meant, so the schema has to be
    // in place before either is called.
    pair.Install();
    // The second pass happens only for a pair with ReadTemplate, after a template was written; it
    // then finds that text file and loads it like an administrator's own.
    for (int pass = 0; pass < 2; ++pass) {
        switch (Probe(pair.Conf)) {
        case Presence::Readable:
            if (ReadTxtParaFile(pair.Conf.c_str()) != 0) {
                LogLoad(-1, Message(pair, "read configure text file error").c_str(), __LINE__);
                return -1;
            }
            // The records are already loaded from the text, so a binary file that cannot be
            // written is logged and the load still succeeds.
            if (WrtJmsBinParaFile(pair.Bin.c_str(), pair.Kind) != 0)
                LogLoad(-1, Message(pair, "write configure bin file error").c_str(), __LINE__);
            return 0;
        case Presence::Unreadable:
            // The administrator's file is there: starting from the binary
            // file would overwrite it.
            LogLoad(-1, Message(pair, "read configure text file error").c_str(), __LINE__);
            return -1;
        case Presence::Absent:
            // Leaves the switch only; the code below deals with the missing text file.
            break;
        }
        if (pass == 1) break;  // the template just written is gone again
        // An unreadable binary file also enters here and fails in the reader, so no template is
        // written while a binary file exists.
        if (Probe(pair.Bin) != Presence::Absent) {
            if (ReadJmsBinParaFile(pair.Bin.c_str(), pair.Kind) != 0) {
                LogLoad(-1, Message(pair, "read configure bin file error").c_str(), __LINE__);
                return -1;
            }
            if (pair.Kind == kJmsBinBroker) {
                SetLogHead('W', -1, "clibroker/jms_conf_files", __LINE__);
                WriteSysLog("%s: %s holds no JMS topics; the text file made from it has none", pair.Caller,
                            pair.Bin.c_str());
            }
            if (WriteTxtParaFile(pair.Conf.c_str(), 0) != 0)
                LogLoad(-1, Message(pair, "write configure text file error").c_str(), __LINE__);
            return 0;
        }
        LogLoad(1, Message(pair, "open configure bin & text file error").c_str(), __LINE__);
        // The text is written only if the default records could be filled in. The outcome is kept
        // in a variable because the records are freed before it is tested.
        const bool written = FillDefaultRecords() == 0 && WriteTxtParaFile(pair.Conf.c_str(), 1) == 0;
        // Drops the default records on success and failure alike, so the second pass starts with
        // empty arrays and a failed load leaves no defaults behind.
        pair.Free();
        if (!written) {
            LogLoad(-1, Message(pair, "write configure text file error").c_str(), __LINE__);
            return -1;
        }
        // For the JNDI pair the new template is left for editing and the load fails.
        if (!pair.ReadTemplate) return -1;
    }
    return -1;
}

// The paths come from Env(), so EnvChecked() must have succeeded before this is called.
FilePair BrokerPair() {
    return {"GetJmsCfgFile", Env().KeshCliBrokerConf, Env().KeshCliBrokerBin, kJmsBinBroker,
            InstallCliBrokerSchema, FreeCliBrokerRecords, true};
}

FilePair JndiPair() {
    return {"GetJndiCfgFile", Env().KeshJndiConf, Env().KeshJndiBin, kJmsBinJndi,
            InstallJndiSchema, FreeJndiRecords, false};
}

// The search stops at the field's size, so a field without a terminator is detected without
// reading into the next one.
bool Terminated(const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// What a record of a binary file must hold to be used: every string
// terminated inside its field, every coded value one of its codes.
bool WellFormed(const JmsQueueRecord& q) {
    return Terminated(q.JmsQueueName, sizeof q.JmsQueueName) && Terminated(q.ZorQueueName, sizeof q.ZorQueueName) &&
           Terminated(q.Node, sizeof q.Node) && (q.JmsQueueType == kJmsQueueRecv || q.JmsQueueType == kJmsQueueSend);
}

// The text reader's lower limits hold for the binary file's system record too.
bool WellFormed(const CliBrokerSystem& s) {
    for (const std::int32_t value : {s.JndiRecNum, s.TaskNum, s.SessionPerTaskNum, s.MemBlocksNum, s.MemBlockSize,
                                     s.BlockSize, s.ClientsValve, s.ListenQueueNum, s.DeadTime})
        if (value < 1) return false;
    return true;
}

bool WellFormed(const JndiRecord& r) {
    return Terminated(r.NickName, sizeof r.NickName) && Terminated(r.Content, sizeof r.Content) &&
           r.JndiType >= kJndiQueue && r.JndiType <= kJndiFactory;
}

// Loops because read may deliver fewer bytes than asked for. End of file before n bytes is a
// failure, and a call interrupted by a signal is repeated.
bool ReadWhole(int fd, void* to, std::size_t n) {
    auto* bytes = static_cast<char*>(to);
    while (n > 0) {
        const ssize_t got = ::read(fd, bytes, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Pass freeRecords only once this load has begun to fill the arrays; with null, records that were
// there before stay. The result is -1 for every code, so callers can return it directly.
int BinError(int code, const char* path, int line, std::int32_t (*freeRecords)()) {
    SetErrHead(code, "clibroker/jms_conf_files", line);
    WriteSysLog(code == kFileOpenError ? "open BinParaFile error, [%s]"
                : code == kFileWriteError ? "write BinParaFile error, [%s]"
                                          : "read BinParaFile error, [%s]",
                path);
    if (freeRecords) freeRecords();
    return -1;
}

template <class R>
bool AllWellFormed(std::span<const R> records) {
    for (const R& r : records)
        if (!WellFormed(r)) return false;
    return true;
}

}  // namespace

int GetJmsCfgFile() {
    if (!EnvChecked()) return -1;
    return LoadPair(BrokerPair());
}

int GetJndiCfgFile() {
    if (!EnvChecked()) return -1;
    return LoadPair(JndiPair());
}

int ReadJmsBinParaFile(const char* path, int kind) {
    if (!path || (kind != kJmsBinBroker && kind != kJmsBinJndi)) return -1;
    const auto freeRecords = kind == kJmsBinBroker ? FreeCliBrokerRecords : FreeJndiRecords;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then refuses.
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) return BinError(kFileOpenError, path, __LINE__, nullptr);
    struct stat st {};
    std::int32_t count = -1;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWhole(file.get(), &count, sizeof count) ||
        count < 0)
        return BinError(kFileReadError, path, __LINE__, nullptr);
    const std::size_t recordSize = kind == kJmsBinBroker ? sizeof(JmsQueueRecord) : sizeof(JndiRecord);
    // Bytes before the first record. A JNDI file with count 3 must be 4 + 3 * sizeof(JndiRecord)
    // bytes long, and one with count 0 exactly 4; a broker file has the system record in addition.
    const std::size_t head = sizeof count + (kind == kJmsBinBroker ? sizeof(CliBrokerSystem) : 0);
    // The file is exactly its records: a count that does not match is a
    // damaged file, not a reason to allocate.
    if (static_cast<std::uint64_t>(st.st_size) != head + static_cast<std::uint64_t>(count) * recordSize)
        return BinError(kFileReadError, path, __LINE__, nullptr);

    if (kind == kJmsBinBroker) {
        CliBrokerConfig& cfg = BrokerConfig();
        // Records already loaded are neither overwritten nor freed: the call fails and leaves them
        // as they are.
        if (cfg.Allocated) return BinError(kFileReadError, path, __LINE__, nullptr);
        // The counts are set before the allocation, and the reads that follow fill the arrays in
        // file order: system record, then queues. The binary file holds no topics, hence 0.
        cfg.Sys.count = 1;
        cfg.Queue.count = count;
        cfg.Topic.count = 0;
        // The order of the tests matters: allocate, read, then check what was read. A failure at
        // any of them frees the whole set, so no half-filled configuration remains.
        if (AllocCliBrokerRecords() != 0 ||
            !ReadWhole(file.get(), cfg.Sys.data.get(), sizeof(CliBrokerSystem)) ||
            (count > 0 && !ReadWhole(file.get(), cfg.Queue.data.get(), recordSize * static_cast<std::size_t>(count))) ||
            !WellFormed(*CfgCliBrokerSystem()) || !AllWellFormed<JmsQueueRecord>(CfgJmsQueues()))
            return BinError(kFileReadError, path, __LINE__, freeRecords);
        return 0;
    }
    JndiConfig& cfg = JndiConf();
    if (cfg.Allocated) return BinError(kFileReadError, path, __LINE__, nullptr);
    cfg.Jndi.count = count;
    if (AllocJndiRecords() != 0 ||
        (count > 0 && !ReadWhole(file.get(), cfg.Jndi.data.get(), recordSize * static_cast<std::size_t>(count))) ||
        !AllWellFormed<JndiRecord>(CfgJndiRecords()))
        return BinError(kFileReadError, path, __LINE__, freeRecords);
    return 0;
}

int WrtJmsBinParaFile(const char* path, int kind) {
    if (!path || (kind != kJmsBinBroker && kind != kJmsBinJndi)) return -1;
    // The whole file is put together in memory first, so that it can replace the old one in a
    // single step.
    std::string content;
    auto append = [&content](const void* data, std::size_t n) {
        content.append(static_cast<const char*>(data), n);
    };
    if (kind == kJmsBinBroker) {
        const CliBrokerSystem* sys = CfgCliBrokerSystem();
        // The layout requires a system record, so without one nothing is written; an empty queue
        // list is accepted and gives count 0.
        if (!sys) return BinError(kFileWriteError, path, __LINE__, nullptr);
        const auto queues = CfgJmsQueues();
        const auto count = static_cast<std::int32_t>(queues.size());
        append(&count, sizeof count);
        append(sys, sizeof *sys);
        append(queues.data(), queues.size_bytes());
    } else {
        const auto records = CfgJndiRecords();
        const auto count = static_cast<std::int32_t>(records.size());
        append(&count, sizeof count);
        append(records.data(), records.size_bytes());
    }
    switch (ReplaceFileContent(path, content, kConfigFileMode)) {
    case ReplaceResult::Ok:
        return 0;
    case ReplaceResult::CreateFailed:
        return BinError(kFileOpenError, path, __LINE__, nullptr);
    case ReplaceResult::WriteFailed:
        break;
    }
    return BinError(kFileWriteError, path, __LINE__, nullptr);
}

int WrtJndiCfgFile() {
    if (!EnvChecked()) return -1;
    // Both files are attempted even if the first fails, and one failure is enough for -1. This
    // matters because GetJndiCfgFile prefers the text file: if only the binary file was written,
    // the next load goes back to the old text.
    int result = 0;
    if (WrtJmsBinParaFile(Env().KeshJndiBin.c_str(), kJmsBinJndi) != 0) {
        LogLoad(-1, "WrtJndiCfgFile write configure bin file error", __LINE__);
        result = -1;
    }
    // Needed for the text writer only; another schema may be installed at this point, while the
    // binary writer was told its kind.
    InstallJndiSchema();
    if (WriteTxtParaFile(Env().KeshJndiConf.c_str(), 0) != 0) {
        LogLoad(-1, "WrtJndiCfgFile write configure text file error", __LINE__);
        result = -1;
    }
    return result;
}

int JmsConf_Load() {
    if (GetJmsCfgFile() != 0) {
        LogLoad(-1, "failed while loading jms queue's configuration", __LINE__);
        return -1;
    }
    // The node field is no key of the text file: nothing read may set it.
    for (JmsQueueRecord& q : CfgJmsQueues()) std::memset(q.Node, 0, sizeof q.Node);
    for (JmsTopicRecord& t : CfgJmsTopics()) std::memset(t.Node, 0, sizeof t.Node);
    if (CliBrokerSystem* sys = CfgCliBrokerSystem(); sys && sys->ClientsValve > sys->SessionPerTaskNum)
        sys->ClientsValve = sys->SessionPerTaskNum - 1;
    const FilePair jndi = JndiPair();
    // Having no JNDI files is a valid setup and has to be caught here: GetJndiCfgFile would write
    // a template and return -1, which would fail the start. An unreadable file does not count as
    // absent and goes on to fail there.
    if (Probe(jndi.Conf) == Presence::Absent && Probe(jndi.Bin) == Presence::Absent) return 0;
    if (GetJndiCfgFile() != 0) {
        LogLoad(-1, "failed while loading jndi's configuration", __LINE__);
        return -1;
    }
    return 0;
}
