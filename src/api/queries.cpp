// Node queries read straight from shared memory: the local node, lines,
// up and down nodes, send queues and topics. Nothing is sent to the kernel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/api_process.h"
#include "api/node_tables.h"
#include "api/registration.h"
#include "node/segments.h"
#include "public/lists.h"

namespace {

// A listed name takes at most 20 characters plus its comma, so three names need 3 * 21 + 1 = 64
// bytes with the closing NUL.
constexpr std::size_t kListNameSize = 21;

// The length test refuses a name that would fill the field or run past it: in a field of 8 bytes,
// a name of 8 characters never matches, although strncmp alone would accept an equal prefix. The
// size also keeps strncmp inside a field that has no NUL.
bool SameName(const char* field, std::size_t size, const char* name) {
    return std::strlen(name) < size && std::strncmp(field, name, size) == 0;
}

// "name," for every name that nameAt gives (null: not listed) among count
// rows, in a heap text of 21 bytes per name plus 1, the caller's to free
// with zor_freeBuf. The number of names; with none, nothing is allocated
// unless always is set.
int NameList(ZOR_ID* id, const char* call, int count, const std::function<const char*(int)>& nameAt,
             bool always, char** out) {
    if (out == nullptr) return ApiFail(id, kZorErrArg, "%s:out is NULL!", call);
    int listed = 0;
    for (int i = 0; i < count; ++i) listed += nameAt(i) != nullptr;
    // With always unset, *out is left untouched here, so the caller must look at the returned
    // count before using or freeing it. With always set, the zeroed allocation below is a valid
    // empty text.
    if (listed == 0 && !always) return 0;
    const std::size_t size = static_cast<std::size_t>(listed) * kListNameSize + 1;
    auto* text = static_cast<char*>(std::calloc(size, 1));
    if (text == nullptr) return ApiFail(id, kZorErrMemory, "%s:malloc failed!", call);
    std::size_t used = 0;
    // The rows are shared memory and are walked twice without a lock. Stopping at listed names
    // keeps a row that became listed after the first pass from pushing the text past its
    // allocation.
    for (int i = 0, n = 0; i < count && n < listed; ++i) {
        const char* name = nameAt(i);
        if (name == nullptr) continue;
        // snprintf returns the length without the NUL, so the next name overwrites that NUL. Names
        // A and B give "A,B,", with the last comma kept. The precision cuts a name at 20 bytes,
        // even one without a NUL.
        used += static_cast<std::size_t>(
            std::snprintf(text + used, size - used, "%.*s,", static_cast<int>(kListNameSize - 1), name));
        ++n;
    }
    *out = text;
    return listed;
}

}  // namespace

extern "C" int zor_getlocalnode(ZOR_ID* id, char* buffer) {
    // The id is tested first because the later failures are reported through it.
    if (id == nullptr) return -1;
    if (buffer == nullptr) return ApiErr(id, kZorErrArg);
    if (CheckCallLogin(id, "zor_getlocalnode") != 0) return -1;
    const char* name = View().Krnl.Ctrl->Sys.LocalNodeName;
    // The copy stops at 20 characters even when the field holds no NUL, so the caller's buffer
    // needs room for 21 bytes.
    const std::size_t length = strnlen(name, kListNameSize - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 0;
}

// Finds the neighbour by name, then follows its index to the line's row. The first row with that
// name decides: an unknown name and a known node whose line is not up give different errors.
extern "C" int zor_testline(ZOR_ID* id, const char* node) {
    if (id == nullptr) return -1;
    if (node == nullptr) return ApiErr(id, kZorErrArg);
    if (CheckCallLogin(id, "zor_testline") != 0) return -1;
    for (int row = 0; row < AdjNodeCount(); ++row) {
        const ANP* adj = AdjNodeRow(row);
        if (adj == nullptr || !SameName(adj->name, sizeof adj->name, node)) continue;
        const SIP* line = LineRow(adj->index);
        // A line in special test counts as up too; a missing line row counts as down.
        if (line != nullptr && (line->stats == SIP_CONNECTED || line->stats == SIP_SPECIAL_TEST)) return 0;
        return ApiErr(id, kZorErrLineDown);
    }
    return ApiErr(id, kZorErrNodeName);
}

extern "C" int zor_getIP(ZOR_ID* id, const char* node, char* buffer) {
    if (id == nullptr) return -1;
    if (node == nullptr || buffer == nullptr) return ApiErr(id, kZorErrArg);
    if (CheckCallLogin(id, "zor_getIP") != 0) return -1;
    // The configured nodes are searched first only to tell the two errors apart: a name not among
    // them is a wrong name, while a configured node without a matching line is reported as down.
    bool configured = false;
    for (int row = 0; const DownNodeRecord* down = DownNodeRow(row); ++row)
        configured = configured || SameName(down->DownName, sizeof down->DownName, node);
    if (!configured) return ApiErr(id, kZorErrNodeName);
    for (int line = 0; line < LineCount(); ++line) {
        const SIP* sip = LineRow(line);
        if (sip == nullptr || !SameName(sip->PeerName, sizeof sip->PeerName, node)) continue;
        const std::uint8_t* a = sip->SockAddr.Addr;
        std::snprintf(buffer, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        return 0;
    }
    return ApiErr(id, kZorErrLineDown);
}

extern "C" int zor_getUpNodeNames(ZOR_ID* id, char** out) {
    if (id == nullptr) return -1;
    if (CheckCallLogin(id, "zor_getUpNodeNames") != 0) return -1;
    const int count = View().Krnl.Head->UpNodeNum;
    // Rows that give null are skipped, so the result can be below UpNodeNum. With no names the
    // caller still gets an empty text, which it has to free.
    return NameList(id, "zor_getUpNodeNames", count, [](int i) -> const char* { const UpNodeRecord* r = UpNodeRow(i); return r != nullptr ? r->UpName : nullptr; }, true, out);
}

extern "C" int zor_getDnNodeNames(ZOR_ID* id, char** out) {
    if (id == nullptr) return -1;
    if (CheckCallLogin(id, "zor_getDnNodeNames") != 0) return -1;
    const int count = View().Krnl.Head->DownNodeNum;
    return NameList(id, "zor_getDnNodeNames", count, [](int i) -> const char* { const DownNodeRecord* r = DownNodeRow(i); return r != nullptr ? r->DownName : nullptr; }, true,
                    out);
}

// Lists only the queues whose destination is node. A node without send queues, or an unknown one,
// gives 0 and no text rather than an error.
extern "C" int zor_getSndQNames(ZOR_ID* id, const char* node, char** out) {
    if (id == nullptr) return -1;
    if (node == nullptr) return ApiErr(id, kZorErrArg);
    if (CheckCallLogin(id, "zor_getSndQNames") != 0) return -1;
    const int count = View().Msg.Head->SndQueNum;
    return NameList(
        id, "zor_getSndQNames", count,
        [node](int i) -> const char* {
            const SendQueueRecord* q = SendQueueRow(i);
            return q != nullptr && SameName(q->QueDestNode, sizeof q->QueDestNode, node) ? q->QueSndName : nullptr;
        },
        false, out);
}

// The text must be one that NameList allocated, since it goes to free. The caller's pointer itself
// is not cleared.
extern "C" int zor_freeBuf(char** text) {
    if (text == nullptr || *text == nullptr) return -1;
    std::free(*text);
    return 0;
}

extern "C" int zor_getTopic(ZOR_ID* id, const char* level) {
    if (id == nullptr) return -1;
    if (level == nullptr) return ApiErr(id, kZorErrArg);
    if (CheckCallLogin(id, "zor_getTopic") != 0) return -1;
    for (int row = 0; const TopicNode* node = TopicNodeRow(row); ++row) {
        // An empty name marks the end of the rows in use. As this test comes before the
        // comparison, an empty level matches nothing and gives 0.
        if (node->TopicName[0] == '\0') break;
        // The result is the length of the topic's subscription list, so 0 stands both for a topic
        // with an empty list and for one that is not found.
        if (SameName(node->TopicName, sizeof node->TopicName, level)) return LinkHeadGetNum(&node->SubLinkHandle);
    }
    return 0;
}
