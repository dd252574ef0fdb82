// A queue's descriptor file, whatever bytes it holds, reloaded into a small
// queue slice. Promise: no crash; a refused reload takes no slot; otherwise
// every descriptor taken is a valid record of the file, the free list holds
// exactly the slots not taken, and every record of the file is either taken,
// empty or reported as skipped, each once.
//
// The first input byte chooses the slice's limits (descriptors and units),
// the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_node_env.h"
#include "node/msgdes.h"
#include "node/queuefile.h"
#include "public/lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = FuzzPath("msg/zor_rcvmsg_FUZZQ");
    WriteWholeFile(path, AsText(data + 1, size - 1));
    const int slots = 1 + data[0] % 8;
    const int unitLimit = data[0] / 8;

    std::vector<MsgDes> table(static_cast<std::size_t>(slots));
    LinkHead freeList{};
    LinkHeadInit(&freeList, slots, kMsgDesSize, 0);
    for (int i = slots - 1; i >= 0; --i) SingleLinkAddToHead(table.data(), &freeList, i);

    MsgFileScan scan;
    const int taken = ReadMsgFile(path.c_str(), table.data(), &freeList, slots, unitLimit, &scan);
    if (taken < 0) {
        if (LinkHeadGetNum(&freeList) != slots) FuzzFail("a refused reload kept slots");
        return 0;
    }
    if (taken > slots || static_cast<int>(scan.taken.size()) != taken) FuzzFail("count wrong");
    if (LinkHeadGetNum(&freeList) != slots - taken) FuzzFail("free list does not match");

    const std::size_t bytes = size - 1;
    const std::size_t records = bytes / kMsgDesSize;
    std::vector<int> seen(records + 1, 0);
    for (const MsgFileScan::Taken& t : scan.taken) {
        if (t.slot < 0 || t.slot >= slots || t.record < 0 || static_cast<std::size_t>(t.record) >= records)
            FuzzFail("taken out of range");
        MsgDes record;
        std::memcpy(&record, data + 1 + static_cast<std::size_t>(t.record) * kMsgDesSize, sizeof record);
        if (!MsgDesValid(&record)) FuzzFail("an invalid record was taken");
        if (table[static_cast<std::size_t>(t.slot)].MsgId.time != record.MsgId.time) FuzzFail("wrong record");
        ++seen[static_cast<std::size_t>(t.record)];
    }
    for (const MsgFileScan::Skipped& s : scan.skipped) {
        if (s.kind == DesRecordKind::Message || s.kind == DesRecordKind::Free) FuzzFail("skipped a good record");
        const bool inRange = s.kind == DesRecordKind::Truncated
                                 ? static_cast<std::size_t>(s.record) == records && bytes % kMsgDesSize != 0
                                 : s.record >= 0 && static_cast<std::size_t>(s.record) < records;
        if (!inRange) FuzzFail("skipped out of range");
        ++seen[static_cast<std::size_t>(s.record)];
    }
    for (std::size_t r = 0; r <= records; ++r) {
        if (seen[r] > 1) FuzzFail("a record reported twice");
        if (seen[r] == 1 || r == records) continue;
        MsgDes record;
        std::memcpy(&record, data + 1 + r * kMsgDesSize, sizeof record);
        if (ClassifyDesRecord(record) != DesRecordKind::Free) FuzzFail("a record neither taken nor reported");
    }
    return 0;
}
