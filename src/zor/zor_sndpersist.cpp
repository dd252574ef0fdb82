// The send counters: the node's request counter pair (time part, id part)
// and, per send queue, the reset words that ask receivers to forget an
// interrupted reception. A restart moves the time part past the one stored,
// so that every request pair drawn from now on is newer than any drawn
// before the stop.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel/records/syspkt_records.h"
#include "node/env.h"
#include "node/err_codes.h"
#include "node/log.h"
#include "node/segments.h"
#include "zor/zor_fields.h"
#include "zor/zor_statefile.h"
#include "zor/zor_tables.h"

namespace {

constexpr std::int32_t kRestartStep = 2;  // seconds past the stored time part

int Fail(const char* format, const std::string& path) {
    ErrHere(kErrFileOpen);
    WriteSysLog(format, path.c_str());
    return -1;
}

std::span<SndPersist> Rows() {
    MsgShmView& m = View().Msg;
    return {reinterpret_cast<SndPersist*>(m.SndPersist), static_cast<std::size_t>(m.Head->SndQueNum)};
}

std::string Head(const System& sys) {
    const auto head = SndPersistHeadText(sys.MsgReqTime, sys.MsgReqId);
    return std::string(head.data(), head.size());
}

// A file whose size is not a whole number of records starts with the head.
int ReadSndPersist(const StateFileReader& file, const std::string& path, System& sys) {
    std::int64_t offset = 0;
    if (file.size() % kSndPersistSize != 0) {
        char head[kSndPersistHeadSize + 1] = {};
        int base = 0, counter = 0;
        if (!file.Read(head, kSndPersistHeadSize, 0)) return Fail("ReadSndPersist: read file [%s] error.", path);
        if (std::sscanf(head, "%d %d", &base, &counter) != 2)
            return Fail("ReadSndPersist: the head of file [%s] is not two numbers.", path);
        sys.MsgReqTime = base + kRestartStep;
        sys.MsgReqId = 0;
        offset = kSndPersistHeadSize;
    }
    const std::int64_t count = (file.size() - offset) / kSndPersistSize;
    std::vector<SndPersist> stored(static_cast<std::size_t>(count));
    if (count > 0 && !file.Read(stored.data(), stored.size() * sizeof(SndPersist), offset))
        return Fail("ReadSndPersist: read file [%s] error.", path);
    for (SndPersist& row : Rows()) {
        for (const SndPersist& s : stored) {
            if (std::strncmp(s.SndQName, row.SndQName, sizeof row.SndQName) == 0) {
                row = s;
                break;
            }
        }
    }
    return 0;
}

}  // namespace

int InitSndPersist() {
    System& sys = View().Krnl.Ctrl->Sys;
    sys.MsgReqTime = static_cast<std::int32_t>(std::time(nullptr));
    sys.MsgReqId = 0;
    const MsgShmView& m = View().Msg;
    const auto rows = Rows();
    for (std::size_t s = 0; s < rows.size(); ++s) {
        rows[s] = SndPersist{};
        CopyField(rows[s].SndQName, m.SendQueue[s].QueSndName);
    }

    const std::string path = JoinPath(Env().MsgDir, kSndPersistFileName);
    StateFileReader file;
    switch (file.Open(path)) {
        case StateFileReader::Result::Failed: return Fail("InitSndPersist: open file [%s] error.", path);
        case StateFileReader::Result::Open:
            if (ReadSndPersist(file, path, sys) != 0) return -1;
            break;
        case StateFileReader::Result::Absent: break;
    }
    std::string content = Head(sys);
    if (!rows.empty()) content.append(reinterpret_cast<const char*>(rows.data()), rows.size_bytes());
    if (!ReplaceStateFile(path, content)) {
        ErrHere(kErrFileOpen);
        WriteSysLog("InitSndPersist:write file error.");
        return -1;
    }
    return 0;
}
