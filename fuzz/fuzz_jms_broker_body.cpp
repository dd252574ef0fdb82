// What the client broker reads from JMS bodies and from its durable
// subscription file, on any bytes. The first byte picks the reader:
//   0  the property scan of a sent body (M 1)
//   1  the message-id rewrite of a received body (M 4)
//   2  JmsDuraSubInfo as loaded at start (the input laid over a file of
//      the right size; the input itself, of another size, is refused)
// Nothing may read or write outside the bytes given, and what is loaded
// holds only what a record may hold.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/jms_parse.h"
#include "clibroker/durasub_file.h"
#include "clibroker/jms_body_scan.h"
#include "fuzz_node_env.h"

namespace {

void ScanBody(const char* data, std::size_t size) {
    // An exact-size copy lets the sanitizer see any read past the end.
    const std::vector<char> body(data, data + size);
    ZORMSG_INFO info{};
    info.MsgLen = static_cast<std::int32_t>(size);
    std::string check;
    const int r = ParseJmsProperties(body, &info, &check, [](std::string_view q) { return q.size() % 2 == 0; });
    if (r < kJmsNoCheckQueue || r > 3) FuzzFail("the scan gives a result outside its range");
    if ((r > 0 && (r & kJmsCompressedBit)) != (info.CompressFlag == 4)) FuzzFail("the compressed bit and flag differ");
    if ((r > 0 && (r & kJmsEncryptedBit)) != (info.CryptFlag == 4)) FuzzFail("the encrypted bit and flag differ");
}

void RewriteId(const char* data, std::size_t size) {
    std::vector<char> head(data, data + size);
    const std::string id = "0x0000000A,0x0001,0x0002";
    if (ReplaceJmsMsgId(head, id) != 0) {
        if (!std::equal(head.begin(), head.end(), data)) FuzzFail("a refused rewrite changed the body");
        return;
    }
    JmsReader in(head);
    SkipToJmsMsgId(in);
    if (in.JavaString() != id || !in.ok()) FuzzFail("the rewritten field does not read back as the id");
}

void LoadSubMap(const char* data, std::size_t size) {
    DuraSubTable table{};
    if (size != kDuraSubFileSize && DecodeSubMap({data, size}, table)) FuzzFail("a file of another size loads");
    std::string file(kDuraSubFileSize, '\0');
    for (std::size_t at = 0; size > 0 && at < file.size(); at += size)
        std::memcpy(file.data() + at, data, std::min(size, file.size() - at));
    if (!DecodeSubMap(file, table)) FuzzFail("a file of the right size is refused");
    for (int i = 0; i < kDuraSubCount; ++i) {
        const JmsSubRecord& r = table[static_cast<std::size_t>(i)];
        if (r.Index != i || r.Durable != 1 || r.Active != 0 || r.RegId != -1) FuzzFail("run-time fields survive a load");
        if (r.InUse != 0 && r.InUse != 1) FuzzFail("a record is neither used nor free");
        if (r.SubName[kSubNameSize - 1] != '\0' || r.TopicName[kSubTopicSize - 1] != '\0') FuzzFail("a name is not terminated");
        if (r.InUse == 0 && (r.SubName[0] != '\0' || r.TopicName[0] != '\0')) FuzzFail("a free record keeps a name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const auto* data = reinterpret_cast<const char*>(bytes + 1);
    switch (bytes[0] % 3) {
        case 0: ScanBody(data, size - 1); break;
        case 1: RewriteId(data, size - 1); break;
        default: LoadSubMap(data, size - 1); break;
    }
    return 0;
}
