// Reading and writing KeshUser.bin. No check of the text path runs on a
// binary load, so the file is validated instead: it is taken as it stands
// only when it is a configuration this system could have written.
#include "config/config_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "config/config_log.h"
#include "config/config_valid.h"
#include "config/keshuser_schema.h"
#include "config/parafile.h"
#include "config/parafile_state.h"
#include "platform/descriptor.h"
#include "platform/file_replace.h"

namespace {

// Loads and saves the node configuration as a block of counts followed by raw records. A load
// checks the file's type and size, then the counts, then the length they imply, before it
// allocates; after that it reads the arrays in slot order and validates the result as a whole.
// Failures after the open go through one routine that releases the records, so a rejected file
// leaves nothing half loaded. Saving builds the complete content in memory in the same slot order
// and then replaces the file in one step.
bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, offset);
        // A signal interrupted the call before any byte arrived; the same range is asked for
        // again.
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, so a record cut short counts as a failure and not as a short
        // success.
        if (n <= 0) return false;
        // A read may return less than asked: of 52 bytes at offset 0, 20 may arrive, and the next
        // turn asks for 32 at offset 20.
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Arrays that hold one record whatever their count says (the writer repeats
// it, the reader reads every copy into the first record).
bool IsSingleRecord(int slot) { return slot == 0 || slot == 8; }

// Releases the records first, so it can be called at any stage of a load, before or after
// allocation. Its -1 lets callers return it directly.
std::int32_t ReadFailed(const char* path, const std::string& why = {}) {
    FreeConfigRecords();
    CfCtrlErr(kFileReadError);
    if (why.empty()) WriteSysLog("read BinParaFile error, [%s]", path);
    else WriteSysLog("read BinParaFile error, [%s], %s", path, why.c_str());
    return -1;
}

// Runs on the raw counts before they are used in arithmetic: a negative count converted to
// unsigned would become a huge size.
std::string CountsProblem(const std::array<std::int32_t, kNodeConfigArrays>& counts) {
    auto slots = NodeConfigArrays();
    for (int i = 0; i < kNodeConfigArrays; ++i)
        if (counts[static_cast<std::size_t>(i)] < 0) return std::string("negative count of ") + slots[static_cast<std::size_t>(i)].Name;
    if (counts[0] != 1) return "not exactly one System record";
    // Slot 8 may be empty, unlike slot 0, which must hold exactly one record.
    if (counts[8] > 1) return "more than one Pub_Sub record";
    return {};
}

// A field the text reader keeps unique holds distinct values in every record
// of its type, so that what the binary gives back as text reads again.
std::string DuplicateValueProblem() {
    const ConfigSchema& schema = KeshUserSchema();
    for (const RecordDef& type : schema.RecordTypes) {
        // A type without an array has no stored records to compare.
        if (!type.Array) continue;
        for (std::int32_t f = type.FirstField; f < type.FirstField + type.FieldCount; ++f) {
            const FieldDef& field = schema.Fields[static_cast<std::size_t>(f)];
            if (!field.Unique) continue;
            // A new set for each field of each type, so equal texts in different fields or types
            // do not clash.
            std::unordered_set<std::string> seen;
            for (std::int32_t i = 0; i < type.Array->count; ++i) {
                const std::byte* record = RecordAt(type, i);
                // Compares the field as text, not as raw bytes, because text is what a later
                // reading of the exported file would see.
                if (record && !seen.insert(ParaFile_FieldText(field, record)).second)
                    return "two " + std::string(type.Name) + " records hold the same " + std::string(field.Key);
            }
        }
    }
    return {};
}

}  // namespace

std::string ValidateNodeConfig() {
    System* sys = CfgSystem();
    if (!sys || Config().Sys.count != 1) return "not exactly one System record";
    // The version comes before the checks that interpret fields, since records of another layout
    // would have their fields elsewhere.
    if (sys->Version != kConfigLayoutVersion)
        return "layout version " + std::to_string(sys->Version) + ", expected " + std::to_string(kConfigLayoutVersion);
    if (std::string why = DuplicateValueProblem(); !why.empty()) return why;
    // An empty reason means the configuration passed.
    return CheckNodeConfig().Reason;
}

std::int32_t ReadBinParaFile(const char* path) {
    if (!path) return -1;
    Descriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));  // a FIFO must not block
    if (fd.get() < 0) {
        CfCtrlErr(kFileOpenError);
        WriteSysLog("open BinParaFile error, [%s]", path);
        return -1;
    }
    struct stat st {};
    std::array<std::int32_t, kNodeConfigArrays> counts{};
    // Asks about the open descriptor, not the path, so the answer concerns the same file that is
    // read below.
    if (::fstat(fd.get(), &st) != 0) return ReadFailed(path);
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxParaFileSize)
        return ReadFailed(path, "not a regular file of at most " + std::to_string(kMaxParaFileSize) + " bytes");
    if (!ReadAt(fd.get(), counts.data(), kBinCountBlockSize, 0)) return ReadFailed(path);
    if (std::string why = CountsProblem(counts); !why.empty()) return ReadFailed(path, why);

    auto slots = NodeConfigArrays();
    // Summed in 64 bits: 2,000,000,000 records of 1,000 bytes make 2,000,000,000,000, far beyond
    // 32 bits.
    std::uint64_t expected = kBinCountBlockSize;
    for (int i = 0; i < kNodeConfigArrays; ++i)
        expected += static_cast<std::uint64_t>(counts[static_cast<std::size_t>(i)]) *
                    static_cast<std::uint64_t>(slots[static_cast<std::size_t>(i)].RecordSize);
    // A file shorter than its counts promise is refused before anything is
    // allocated for them.
    if (static_cast<std::uint64_t>(st.st_size) < expected) return ReadFailed(path);

    NodeConfig& cfg = Config();
    // Refusing here also releases the records that were loaded, because ReadFailed frees them.
    if (cfg.Allocated) return ReadFailed(path, "records already loaded");
    for (int i = 0; i < kNodeConfigArrays; ++i) cfg.*slots[static_cast<std::size_t>(i)].Member = ConfigArray{};
    // The counts go in before the allocation, which takes the array sizes from them.
    for (int i = 0; i < kNodeConfigArrays; ++i)
        (cfg.*slots[static_cast<std::size_t>(i)].Member).count = counts[static_cast<std::size_t>(i)];
    if (AllocConfigRecords() != 0) return ReadFailed(path);

    off_t offset = static_cast<off_t>(kBinCountBlockSize);
    for (int i = 0; i < kNodeConfigArrays; ++i) {
        const NodeArraySlot& slot = slots[static_cast<std::size_t>(i)];
        ConfigArray& array = cfg.*slot.Member;
        auto size = static_cast<std::size_t>(slot.RecordSize);
        // CountsProblem has already limited these slots to one record, so the loop runs once, or
        // not at all for an empty slot 8.
        if (IsSingleRecord(i)) {
            for (std::int32_t k = 0; k < array.count; ++k, offset += static_cast<off_t>(size))
                if (!ReadAt(fd.get(), array.data.get(), size, offset)) return ReadFailed(path);
        } else if (array.count > 0) {
            std::size_t bytes = size * static_cast<std::size_t>(array.count);
            if (!ReadAt(fd.get(), array.data.get(), bytes, offset)) return ReadFailed(path);
            offset += static_cast<off_t>(bytes);
        }
    }
    // Comes last because it works on the loaded records; a refusal releases them again.
    if (std::string why = ValidateNodeConfig(); !why.empty()) return ReadFailed(path, why);
    return 0;
}

// Nothing touches the file until the content is complete, so an array found without storage leaves
// the old file as it was.
std::int32_t WriteBinParaFile(const char* path) {
    if (!path) return -1;
    NodeConfig& cfg = Config();
    auto slots = NodeConfigArrays();
    std::string content;
    for (const NodeArraySlot& slot : slots) {
        std::int32_t count = (cfg.*slot.Member).count;
        content.append(reinterpret_cast<const char*>(&count), sizeof count);
    }
    for (int i = 0; i < kNodeConfigArrays; ++i) {
        const NodeArraySlot& slot = slots[static_cast<std::size_t>(i)];
        const ConfigArray& array = cfg.*slot.Member;
        if (array.count <= 0) continue;
        // The count is already in the header, and without the records the file would be shorter
        // than its counts promise and fail to load.
        if (!array.data) {
            CfCtrlErr(kFileWriteError);
            WriteSysLog("write BinParaFile error, [%s]", path);
            return -1;
        }
        auto size = static_cast<std::size_t>(slot.RecordSize);
        const char* data = reinterpret_cast<const char*>(array.data.get());
        // Repeated as often as the count says, which keeps the file length equal to the sum the
        // reader computes.
        if (IsSingleRecord(i))
            for (std::int32_t k = 0; k < array.count; ++k) content.append(data, size);
        else
            content.append(data, size * static_cast<std::size_t>(array.count));
    }
    switch (ReplaceFileContent(path, content, kConfigFileMode)) {
    case ReplaceResult::Ok:
        return 0;
    case ReplaceResult::CreateFailed:
        CfCtrlErr(kFileOpenError);
        WriteSysLog("open BinParaFile error, [%s]", path);
        return -1;
    case ReplaceResult::WriteFailed:
        CfCtrlErr(kFileWriteError);
        WriteSysLog("write BinParaFile error, [%s]", path);
        return -1;
    }
    // Reached only with a value outside the three cases, as the switch has no default.
    return -1;
}
