// The files of a persistent (Disk) queue: the descriptor file MsgDesFile
// (record i, a MsgDes, at i x 432) and the data file DataFile (unit i, a
// DataUnit, at i x 1036), neither with a header. The kernel writes them and
// keeps them open; the monitor and the tools read them through their own
// descriptors. Every access is positioned: pread/pwrite on the descriptor, or
// a copy into the process's mapping of the file, whose pages are the ones
// every descriptor reads. So no process reads through stale buffers, and
// every change is in the file at once. "Stream" arguments are file
// descriptors opened by these routines (close-on-exec, created with mode
// 0660).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "node/api_records.h"
#include "node/bufchain.h"
#include "node/err_codes.h"
#include "node/layout.h"
#include "node/msgdes.h"
#include "node/write_failure.h"
#include "public/lists.h"

// The in-memory image of one data-file unit's link area: unit i of a Disk
// queue's file has head i (list engine: record size 12, link offset 0).
struct DataFileUnitHead {
    int32_t Prev;  // +0
    int32_t Next;  // +4
    int32_t Len;   // +8
};
static_assert(sizeof(DataFileUnitHead) == kDataFileUnitHeadSize);
static_assert(offsetof(DataFileUnitHead, Prev) == 0 && offsetof(DataFileUnitHead, Next) == 4 &&
              offsetof(DataFileUnitHead, Len) == 8);

// File-name prefixes, in ZORMSGDIR.
inline constexpr const char* kSndMsgFilePrefix = "zor_sndmsg_";
inline constexpr const char* kRcvMsgFilePrefix = "zor_rcvmsg_";
inline constexpr const char* kSndDataFilePrefix = "zor_snddata_";
inline constexpr const char* kRcvDataFilePrefix = "zor_rcvdata_";

// The path of a queue file: "<ZORMSGDIR>/<prefix><queue name>", with every
// "*" and "?" of the name (send-queue names are patterns) written as "_".
std::string QueueFilePath(const char* prefix, const char* queName);

// --- creating -----------------------------------------------------------

// Creates (or empties) the descriptor file with n zeroed records and keeps it
// open read-write in *fd. 0, or -1: "CreatFile [%s] err" when it cannot be
// created, "WriteFile [%s] err" when a record cannot be written (the file is
// then closed and removed).
int CreatFile(const char* path, int* fd, int n);
// The same for a data file of n empty units (zero data, Prev and Next -1,
// Len 0).
int CreatDataFile(const char* path, int* fd, int n);

// --- descriptors --------------------------------------------------------

// Stores the checksum in the descriptor and writes it as record i. 0 or -1.
int WriteMsgToFile(int fd, MsgDes* des, int i);
// Sets Status when status is 0 or more and rewrites the record of a
// persistent descriptor (Log 1). 0 or -1 (the descriptor keeps its old
// status when the write fails).
int SetStatus(int fd, MsgDes* des, int i, int status);
// Clears descriptor i of a queue's slice (table), rewrites it when it was
// persistent and puts it at the head of the queue's free list. 0 or -1 (a
// failed write leaves it as it was).
int FreeMsgDes(int fd, LinkHead* freeList, MsgDes* table, int i);
// What a descriptor-file record is to a reload.
enum class DesRecordKind {
    Message,    // valid: reloaded
    Free,       // status 0 with its checksum: an empty record
    BadStatus,  // a status no message has, with its checksum
    BadSum,     // the checksum does not match: damaged
    Truncated,  // the file ends inside the record
};
DesRecordKind ClassifyDesRecord(const MsgDes& record);
// The reason a record of that kind is skipped, for the log.
const char* DesRecordKindText(DesRecordKind kind);

// What a reload saw beyond the descriptors it took.
struct MsgFileScan {
    struct Skipped {
        int record;          // index of the record in the file
        DesRecordKind kind;  // never Message or Free
        int32_t status;
    };
    struct Taken {
        int slot;    // the descriptor of the queue's slice it went to
        int record;  // its index in the file
    };
    std::vector<Skipped> skipped;
    std::vector<Taken> taken;
};

// Reloads a descriptor file into free slots of a queue's slice: valid
// records only (MsgDesValid), as stored (Expire still counts from BegTime), at
// most n descriptors and m units. The number taken, 0 when the file cannot be
// opened, or -1 with "Msg is too more in [%s],Max=[%d]" / "Msg data is too
// more in [%s],Max=[%d]" (then no slot is taken). The records keep their old
// list links. With scan, the records skipped (empty ones aside) and where
// each taken descriptor came from are handed back.
int ReadMsgFile(const char* path, MsgDes* table, LinkHead* freeList, int n, int m,
                MsgFileScan* scan = nullptr);

// --- units ----------------------------------------------------------------

// Reads n bytes at i x 1036 + k. 0 or -1.
int GetDataFromFile(int fd, void* buffer, int n, int i, int k);
// Writes n bytes at i x 1036 + k (n = 0 writes nothing). 0 or -1.
int WriteDataToFile(int fd, const void* data, int n, int i, int k);
// Writes an empty unit at i. 0 or -1.
int ResetDataFile(int fd, int i);

// Writes the units `order` names (indexes into `units`, a chain already
// checked) into units of the data file taken in one run from the queue's
// free heads and appended to the descriptor's unit list. Each unit is
// written whole from where it lies, with the file's links put into its link
// words for the write and its chain's links put back after; units side by
// side in the file go in one call. 0, or -1 when there are fewer free heads
// than units (nothing taken then) or a write fails (the caller frees the
// descriptor's units).
int MoveUnitsToFile(int fd, MsgDes* des, std::span<const int> order, LinkHead* freeHeads, DataFileUnitHead* heads,
                    DataUnit* units);
// The same for the n units of a chain (chain: its head over `units`),
// walked here; -1 as well when it is not n well-formed units.
int MoveDataToFile(int fd, MsgDes* des, int n, LinkHead* freeHeads, DataFileUnitHead* heads,
                   LinkHead* chain, DataUnit* units);
// Writes a message given as info and data straight into data-file units.
// -2 when the queue has too few free heads (nothing taken), 0 or -1.
int zcli_MoveDataToFile(int fd, MsgDes* des, LinkHead* freeHeads, DataFileUnitHead* heads,
                        const ZORMSG_INFO* info, const char* data, int length);

// Reloads up to n units of a message from an old data file, following the
// links stored in the file from the descriptor's first unit, into units[0..n)
// and appends all n to `list` (a double list over `units`). Stops early at a
// first unit with Len below 308, a later unit with Len below 1, or any unit
// with Len above 1024. With flag 1, a message that is not a file message
// (udtype 6) keeps only whole blocks of Rcv.SndBlkSize units. Units past the
// count get Len 0. The count, or -1 when the file cannot be opened or read.
int ReadDataFile(const char* path, MsgDes* des, int n, LinkHead* list, DataUnit* units, int flag);

// Gives a message's units back: a persistent message's unit heads go to the
// queue's free heads and their file units are reset; any other message's
// chain goes back to its pool (ReleaseBuffer). 0 or -1.
int FreeMsgUnits(MsgDes* table, int i, int fd, DataFileUnitHead* heads, LinkHead* freeHeads,
                 DataUnit* bufUnits, LinkHead* bufFree);

// Gives a persistent message's unit heads back to the queue's free heads
// without touching the data file: for a queue whose descriptor no longer
// names the units on disk, whose every writer writes a unit whole before a
// descriptor names it, and whose reload reads units only through stored
// descriptors. 0 or -1.
int ReturnMsgUnitHeads(MsgDes* table, int i, DataFileUnitHead* heads, LinkHead* freeHeads);

// --- names of file messages ------------------------------------------------

// The file name of a file message (descriptor desIdx of the queue's slice).
// Side 0, a send queue: the source name of the quoted names after the info.
// Any other side, a receive queue: the name stored after the info, which came
// from another node: "\" becomes "/", the name must pass CheckPeerFileName,
// and the result is "<ZORRCVFILESDIR>/<name>". 0, or -1 (logged) when the
// message, its name or the room in `path` is wanting.
int GetFNameInUnitData(int queIdx, int desIdx, std::span<char> path, int side);

// Removes the receiving suffix (".zord!" in a Disk queue, ".zorb!" in a Buff
// queue) from the name stored in a received file message's first unit; 0 when
// the name does not carry it, -1 when the name would be left empty or the
// unit cannot be rewritten.
int RmvPfOfFNameInRcvQ(int rcvQIdx, int desIdx);

// --- thin forwarders --------------------------------------------------------
// Standard results; every descriptor is close-on-exec and every file that is
// created gets mode 0660.

FILE* Zor_fopen(const char* path, const char* mode);
int Zor_fclose(FILE* stream);
int Zor_fflush(FILE* stream);
int Zor_fseek(FILE* stream, long offset, int whence);
long Zor_ftell(FILE* stream);
size_t Zor_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t Zor_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int Zor_open(const char* path, int flags);
int Zor_close(int fd);
int64_t Zor_lseek64(int fd, int64_t offset, int whence);
int64_t Zor_tell64(int fd);
ssize_t Zor_read(int fd, void* buffer, size_t n);
ssize_t Zor_write(int fd, const void* buffer, size_t n);

// Positioned whole-block I/O: 0 when all n bytes moved, -1 otherwise.
int ReadAt(int fd, void* buffer, size_t n, int64_t offset);
int WriteAt(int fd, const void* buffer, size_t n, int64_t offset);
// The same for pieces that follow each other in the file from offset on (at
// most IOV_MAX of them); the pieces are used up.
int ReadVectorAt(int fd, std::span<iovec> pieces, int64_t offset);
int WriteVectorAt(int fd, std::span<iovec> pieces, int64_t offset);

// Files whose records are rewritten in place (descriptor files, the receive
// history): opened read-write (close-on-exec), after what a killed writer
// left in the file's slot "<path>.cut" is finished. A WriteAt of up to
// 2028 bytes into such a file that reaches into a second page goes through
// the slot, so that a kill cannot leave its record half written
// (queuefile_guard.cpp). -1 with errno when the file or its slot cannot be
// opened or the slot cannot be finished.
int OpenRecordFile(const char* path);
// Closes a file opened with OpenRecordFile (and any other descriptor).
void CloseRecordFile(int fd);
// Finishes what a killed writer left in the slot of the file at path, before
// the file is read at a start. 0 (also when there is no slot or no file), or
// -1 with errno.
int FinishCutRecordWrite(const char* path);

// A queue file the process keeps open may be mapped whole: the positioned
// reads and writes above of a page or less then copy to and from the mapping
// instead of making a system call each, and see the same pages as any other
// process's reads; larger ones go through the descriptor.
// A kill can cut such a copy anywhere (a write within one page it cannot),
// so a file whose records are rewritten in place while they stand for a
// message is not to be mapped.
// A piece past the mapping's end goes through the descriptor, and so does
// every piece of a file with holes (false: not mapped). The mapping must be
// dropped before the descriptor is closed.
bool MapQueueFile(int fd);
void UnmapQueueFile(int fd);
// The copies themselves; false when fd is not mapped, the pieces reach past
// its end or come to more than a page.
bool MappedWrite(int fd, int64_t offset, std::span<const iovec> pieces);
bool MappedRead(int fd, int64_t offset, std::span<const iovec> pieces);

// The bytes of a fixed record as they go to a file.
template <class Record>
std::span<const char> AsBytes(const Record& record) {
    return {reinterpret_cast<const char*>(&record), sizeof record};
}

// Bytes bound for a file, gathered and written in as few calls as their
// places allow: pieces that lie side by side in the file once put in order
// of their offsets go in one vectored write, whatever order they came in (a
// message's units are taken from the free list, which hands them out in the
// order they were given back, not the file's). At most `most` bytes wait
// (kMostBytes unless the caller keeps a larger buffer); more are written
// first. Pieces that overlap are written in the order they came, so the
// last one added wins.
class FileRun {
public:
    static constexpr size_t kMostBytes = 64 * 1024;
    // Room for a whole 64 KiB message with its info and its units' heads.
    static constexpr size_t kMessageBytes = 128 * 1024;
    // bytes: the caller's buffer, kept between uses so that it need not grow
    // again; emptied here.
    FileRun(int fd, std::vector<char>& bytes, size_t most = kMostBytes) : fd_(fd), most_(most), bytes_(bytes) {
        bytes_.clear();
    }
    FileRun(const FileRun&) = delete;
    FileRun& operator=(const FileRun&) = delete;
    // Adds data at offset; what waits is written first when there is no
    // room for it. False when a write failed (errno tells why).
    bool Add(int64_t offset, std::span<const char> data);
    // Writes what waits. False when a write failed (errno tells why).
    bool Flush();

private:
    struct Piece {
        int64_t offset;  // in the file
        size_t at;       // in bytes_
        size_t length;
    };
    // One unit and its head are two pieces at most: a whole 128 KiB run of
    // units fits, and the pieces need no allocation.
    static constexpr size_t kMostPieces = 256;
    bool WriteInOrderAdded();

    int fd_;
    size_t most_;
    std::vector<char>& bytes_;
    std::array<Piece, kMostPieces> pieces_{};
    size_t count_ = 0;
};

// Reads the units `order` names from a Disk queue's data file into
// out[0..): one read per run of units that lie side by side in the file,
// whatever order the chain visits them in; each unit's Len is taken from its
// head and bounded to 0..1024. False on a read error, a unit outside heads,
// or out shorter than order.
bool ReadUnitsAt(int fd, std::span<const int> order, std::span<const DataFileUnitHead> heads,
                 std::span<DataUnit> out);
// The same into the units into(k) names for order[k]: a chain of another
// pool is filled where it lies, with no copy between.
using UnitTarget = std::function<DataUnit&(std::size_t k)>;
bool ReadUnitsInto(int fd, std::span<const int> order, std::span<const DataFileUnitHead> heads,
                   const UnitTarget& into);
