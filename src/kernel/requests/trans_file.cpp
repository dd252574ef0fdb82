// The transaction file transtat.log: record i (8 bytes, at 8 x i) tells
// whether slot i has a transaction open and which end it is heading for.
// Every write goes straight to the file (positioned write, no user buffer),
// so a kernel killed after a write leaves that record behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "kernel/requests/trans.h"
#include "kernel/requests/trans_rows.h"
#include "node/env.h"
#include "node/log.h"
#include "node/queuefile.h"

namespace {

constexpr int kRecordSize = sizeof(TransStatRecord);

// The kept descriptor of the file; -1 while not open.
int g_fd = -1;

const char* FilePath() { return Env().TransFile.c_str(); }

int OpenExisting() { return open(FilePath(), O_RDWR | O_CLOEXEC); }

int CreateEmpty() { return open(FilePath(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660); }

// Zeroed records for slots 0 .. count-1 from offset 0.
bool WriteZeroes(int fd, int count) {
    const TransStatRecord zero{0, 0};
    for (int slot = 0; slot < count; ++slot)
        if (WriteAt(fd, &zero, kRecordSize, int64_t{kRecordSize} * slot) != 0) return false;
    return true;
}

// The kept descriptor, opening (or creating with zeroed records) the file.
int KeptFd() {
    if (g_fd >= 0) return g_fd;
    int fd = OpenExisting();
    if (fd < 0 && errno == ENOENT) {
        fd = CreateEmpty();
        if (fd >= 0 && !WriteZeroes(fd, TransSlotCount())) {
            ErrHere(kErrFileWrite);
            WriteSysLog("Write File [%s] Failed", FilePath());
            close(fd);
            return -1;
        }
    }
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("Open File [%s] Failed", FilePath());
        return -1;
    }
    g_fd = fd;
    return g_fd;
}

// What the file shows open: the records with State 1 of the node's slots,
// and the first slot beyond them that has one (-1 none).
struct OpenRecords {
    std::vector<std::pair<int, std::uint32_t>> slots;  // slot, Operation
    int firstBeyond = -1;
};

// Reads the file in pieces, so that a file of any length costs no more
// than the node's slots; false (logged) when it cannot be created or read.
// A missing file is created empty.
bool ReadOpenRecords(int slots, OpenRecords& out) {
    out = OpenRecords{};
    int fd = OpenExisting();
    if (fd < 0 && errno == ENOENT) fd = CreateEmpty();
    if (fd < 0) {
        ErrHere(kErrFileOpen);
        WriteSysLog("Open File [%s] Failed", FilePath());
        return false;
    }
    struct stat st {};
    bool good = fstat(fd, &st) == 0;
    const std::int64_t count = good ? st.st_size / kRecordSize : 0;
    constexpr std::int64_t kPiece = 1024;
    std::vector<TransStatRecord> piece(kPiece);
    for (std::int64_t first = 0; good && first < count; first += kPiece) {
        const std::int64_t n = std::min(kPiece, count - first);
        good = ReadAt(fd, piece.data(), static_cast<size_t>(n) * kRecordSize, first * kRecordSize) == 0;
        for (std::int64_t k = 0; good && k < n; ++k) {
            if (piece[static_cast<size_t>(k)].State != 1) continue;
            const std::int64_t slot = first + k;
            if (slot < slots)
                out.slots.emplace_back(static_cast<int>(slot), piece[static_cast<size_t>(k)].Operation);
            else if (out.firstBeyond < 0)
                out.firstBeyond = static_cast<int>(std::min<std::int64_t>(slot, INT32_MAX));
        }
    }
    close(fd);
    if (!good) {
        ErrHere(kErrFileRead);
        WriteSysLog("Read file [%s] failed", FilePath());
    }
    return good;
}

}  // namespace

int WriteTransStat(TransStatRecord record, int slot) {
    if (slot < 0 || slot >= TransSlotCount()) {
        ErrHere(3);
        WriteSysLog("Write File [%s] loc too big", FilePath());
        return -1;
    }
    const int fd = KeptFd();
    if (fd < 0) return -1;
    if (WriteAt(fd, &record, kRecordSize, int64_t{kRecordSize} * slot) != 0) {
        ErrHere(kErrFileWrite);
        WriteSysLog("Write File [%s] Failed", FilePath());
        return -1;
    }
    return 0;
}

void CloseTransStat() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
}

namespace {

// Ends the transactions the file shows open. failed gets the slots whose end
// failed (their records must stay for the next start), skipped tells whether
// a record named a slot the node no longer has.
int RecoverRecords(std::vector<int>& failed, bool& skipped) {
    failed.clear();
    const int slots = TransSlotCount();
    OpenRecords open;
    if (!ReadOpenRecords(slots, open)) return -1;
    // Their descriptors were not reloaded either; the records stay in the
    // file for a start with enough slots.
    skipped = open.firstBeyond >= 0;
    if (skipped) {
        ErrHere(3);
        WriteSysLog("Parameter [PRGRGSNUM] be changed too small[%d]<[%d]", slots, open.firstBeyond + 1);
    }
    int ended = 0;
    for (const auto& [slot, operation] : open.slots) {
        if (DbgHere()) WriteDbgLog(2, kDbgTrans, "RecoverTransStat: slot %d operation %u", slot, operation);
        if (TransEnd(slot, static_cast<int>(operation)) == 0)
            ++ended;
        else
            failed.push_back(slot);
    }
    return ended;
}

bool Contains(const std::vector<int>& slots, int slot) {
    return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

}  // namespace

int RecoverTransStat() {
    std::vector<int> failed;
    bool skipped = false;
    return RecoverRecords(failed, skipped);
}

int InitTransStat() {
    CloseTransStat();
    std::vector<int> failed;
    bool skipped = false;
    int result = RecoverRecords(failed, skipped) < 0 || skipped ? -1 : 0;
    const int slots = TransSlotCount();
    // Rows the reload filled whose record was lost or cleared: nobody can
    // commit them any more. A row whose recorded end failed keeps its record,
    // so the next start tries that same end again.
    for (int slot = 0; slot < slots; ++slot) {
        if (Contains(failed, slot) || !TransRowHoldsAnything(slot)) continue;
        ErrHere(3);
        WriteSysLog("InitTransStat: trans [%d] open without a record, rolled back", slot);
        if (TransEnd(slot, kTransOpRollback) != 0) result = -1;
    }
    const int fd = KeptFd();
    if (fd < 0) return -1;
    const TransStatRecord zero{0, 0};
    for (int slot = 0; slot < slots; ++slot) {
        if (Contains(failed, slot)) continue;
        if (WriteAt(fd, &zero, kRecordSize, int64_t{kRecordSize} * slot) != 0) {
            ErrHere(kErrFileWrite);
            WriteSysLog("Write File [%s] Failed", FilePath());
            return -1;
        }
    }
    return failed.empty() ? result : -1;
}
