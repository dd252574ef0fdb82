/*
 * Keeps the durable subscription table as one fixed-size image: the file is the in-memory array
 * byte for byte, so loading is a size check and a copy per record, and saving hands over the whole
 * array at once. ReadSubMap creates a missing file through WriteSubMap and passes an existing one
 * to DecodeSubMap. After a load the list links are all -2 and no record is active, so the lists
 * must be built from InUse before they are used.
 */
#include "clibroker/durasub_file.h"

#include <cstring>
#include <fstream>
#include <system_error>
#include <filesystem>

#include "clibroker/clilog.h"
#include "platform/file_replace.h"

JmsSubRecord FreeSubRecord(int index, int durable) {
    JmsSubRecord r{};
    // -2 can never be a record index, so a link that was not rebuilt cannot pass for a real one.
    r.UsedNext = r.UsedPrev = r.FreeNext = r.FreePrev = -2;
    r.Index = index;
    r.Durable = durable;
    r.RegId = -1;
    return r;
}

bool DecodeSubMap(std::span<const char> bytes, DuraSubTable& table) {
    if (bytes.size() != kDuraSubFileSize) return false;
    for (int i = 0; i < kDuraSubCount; ++i) {
        JmsSubRecord r;
        // Copied, not cast, since the bytes carry no type or alignment guarantee; record 3, for
        // example, starts at byte 3 x 376 = 1128.
        std::memcpy(&r, bytes.data() + static_cast<std::size_t>(i) * sizeof r, sizeof r);
        // Only what the record holds is believed; position and run-time
        // fields are this broker's.
        if (r.InUse != 1) {
            r = FreeSubRecord(i, 1);
        } else {
            r.UsedNext = r.UsedPrev = r.FreeNext = r.FreePrev = -2;
            r.Index = i;
            r.Durable = 1;
            // A name that fills its whole array in the file would otherwise let later string reads
            // run into the next field.
            r.SubName[kSubNameSize - 1] = '\0';
            r.TopicName[kSubTopicSize - 1] = '\0';
        }
        r.Active = 0;
        r.RegId = -1;
        table[static_cast<std::size_t>(i)] = r;
    }
    return true;
}

int WriteSubMap(const std::string& path, const DuraSubTable& table, const char* what) {
    const std::string_view bytes(reinterpret_cast<const char*>(table.data()), kDuraSubFileSize);
    if (ReplaceFileContent(path.c_str(), bytes, 0660) == ReplaceResult::Ok) return 0;
    CliErrHere(kDuraErrWrite);
    CliErrLog("%s: cannot write file(%s) correctly", what, path.c_str());
    return -1;
}

int ReadSubMap(const std::string& path, DuraSubTable& table) {
    std::error_code error;
    // The error_code form does not throw, and a missing file sets no error, so an error here means
    // the path could not be examined.
    const bool exists = std::filesystem::exists(path, error);
    if (error) {
        CliErrHere(kDuraErrOpen);
        CliErrLog("ReadSubMap: cannot open file(%s)", path.c_str());
        return -1;
    }
    if (!exists) {
        // The table is filled before the write, so it holds free records even when creating the
        // file fails and -1 is returned.
        for (int i = 0; i < kDuraSubCount; ++i) table[static_cast<std::size_t>(i)] = FreeSubRecord(i, 1);
        return WriteSubMap(path, table, "ReadSubMap");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        CliErrHere(kDuraErrOpen);
        CliErrLog("ReadSubMap: cannot open file(%s)", path.c_str());
        return -1;
    }
    const auto size = std::filesystem::file_size(path, error);
    // Checked apart from the read, which would accept a longer file by taking just its first
    // 376000 bytes.
    if (error || size != kDuraSubFileSize) {
        CliErrHere(kDuraErrSize);
        CliErrLog("ReadSubMap: the size of file(%s) is not correct", path.c_str());
        return -1;
    }
    std::string bytes(kDuraSubFileSize, '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !DecodeSubMap(bytes, table)) {
        CliErrHere(kDuraErrRead);
        CliErrLog("ReadSubMap: cannot read file(%s) correctly", path.c_str());
        return -1;
    }
    return 0;
}
