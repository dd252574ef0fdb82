/*
 * Decides whether a candidate record may join the loaded configuration, and whether a loaded node
 * or route is still named by others. The route, send queue and receive queue checks look their
 * targets up among the records loaded at that moment, so nodes have to be there before routes
 * through them, and programs before the receive queues that trigger them. The checks return at the
 * first failure without giving a reason.
 */
#include "confapi/confapi_checks.h"

#include <cstdlib>
#include <cstring>

#include "confapi/confapi_text.h"
#include "config/config_checks.h"
#include "config/config_valid.h"
#include "config/parafile.h"
#include "node/passwd_hash.h"

namespace {

std::string_view LocalNodeName() {
    System* sys = CfgSystem();
    return sys ? FieldView(sys->LocalNodeName) : std::string_view();
}

// Up and down nodes count alike: either lookup gives an index from 0 upward, or a negative value
// for no match.
bool IsKnownNode(const char* name) { return FindUpNode(name) >= 0 || FindDnNode(name) >= 0; }

constexpr bool IsHashCharacter(char c) {
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One number of a dotted quad; end is left after it.
long ReadQuadNumber(const char* p, char*& end) {
    if (*p != '0') return std::strtol(p, &end, 10);
    long value = std::strtol(p, &end, 8);
    // Octal reading of "09" stops after the "0" with end on the "9", so the rest is read again in
    // decimal and gives 9. "018" is not read again, because its octal part is already 1; end stays
    // on the "8" and CheckIpAddr refuses it.
    if (value == 0 && (*end == '8' || *end == '9')) value = std::strtol(p + 1, &end, 10);
    return value;
}


}  // namespace

std::int32_t CheckIpAddr(const char* text) {
    if (!text) return -1;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        long value = ReadQuadNumber(p, end);
        // An overlong number comes back from strtol as LONG_MAX or LONG_MIN, so it fails this test
        // too.
        if (value < 0 || value > 255) return -1;
        if (i < 3) {
            // This also keeps p from stepping past the end of a short text: in "1.2.3" the third
            // number ends at the NUL and the call refuses.
            if (*end != '.') return -1;
            p = end + 1;
        } else if (*end != '\0') {
            return -1;
        }
    }
    return 0;
}

std::int32_t ConfParseSystemEvent(System& sys) {
    KeywordListResult r = ParseSystemEventList(FieldView(sys.SystemEvent));
    // The mask is written even when the list is refused, so sys should be a copy that the caller
    // drops on failure.
    sys.EventDefine = r.Bits;
    return r.Ok ? 0 : -1;
}

std::int32_t ConfParseSecurityExitFlag(UpNodeRecord& node) {
    KeywordListResult r = ParseSecurityExitList(FieldView(node.SecurityExitFlag));
    node.SecExitDefine = r.Bits;
    return r.Ok ? 0 : -1;
}

std::int32_t CheckConfUpNode(UpNodeRecord& node) {
    if (node.SecurityExitFlag[0] != '\0' && ConfParseSecurityExitFlag(node) != 0) return -1;
    if (IsValidName(node.UpName) != 0 || FieldView(node.UpName) == LocalNodeName()) return -1;
    // The address is optional: an empty NodeIP passes untested.
    if (node.NodeIP[0] != '\0' && CheckIpAddr(node.NodeIP) != 0) return -1;
    return 0;
}

std::int32_t CheckConfDnNode(const DownNodeRecord& node) {
    if (node.DownStatus < 0 || node.DownStatus > 2) return -1;
    if (IsValidName(node.DownName) != 0 || FieldView(node.DownName) == LocalNodeName()) return -1;
    if (FindUpNode(node.DownName) >= 0) return -1;
    return IsNodePasswordText(FieldView(node.DownPassword)) ? 0 : -1;
}

std::int32_t CheckConfRoute(const RouteRecord& route) {
    if (IsValidName(route.DestName) != 0 || IsValidName(route.RouteNodeName) != 0) return -1;
    // Only the node the route goes through must be loaded; DestName just has to be a valid name.
    return IsKnownNode(route.RouteNodeName) ? 0 : -1;
}

std::int32_t CheckConfSndQ(const SendQueueRecord& queue) {
    if (IsValidName(queue.QueDestNode) != 0) return -1;
    // The destination may be a node itself or be reached through a route, which is looked up only
    // when no node has the name.
    if (!IsKnownNode(queue.QueDestNode) && FindRoute(queue.QueDestNode) < 0) return -1;
    if (IsValidName(queue.QueSndName) != 0) return -1;
    if (queue.QueSndMsgNum > kMaxQueSndMsgNum) return -1;
    if (queue.QueSaveMode != 0 && queue.QueSaveMode != 1) return -1;
    // The receiving queue's name is not looked up among the loaded queues; it just may not be
    // empty.
    return queue.QueRcvName[0] != '\0' ? 0 : -1;
}

std::int32_t CheckConfRcvQ(const RecvQueueRecord& queue) {
    if (queue.QueSaveMode != 0 && queue.QueSaveMode != 1) return -1;
    if (IsValidName(queue.QueRcvName) != 0) return -1;
    // A negative QuePrgNo means no program; from 0 upward it must be the number of a loaded 'K'
    // program.
    return queue.QuePrgNo < 0 || IsTrigProgram(queue.QuePrgNo) ? 0 : -1;
}

std::int32_t CheckConfPrg(const ProgramRecord& program) { return IsProgramFlag(program.ProgramFlag) ? 0 : -1; }

bool IsProgramFlag(char flag) { return flag == 'C' || flag == 'K' || flag == 'P' || flag == 'T'; }

bool IsTrigProgram(std::int32_t programNo) {
    // The first program with the number decides, whatever a later duplicate's flag says.
    for (const ProgramRecord& program : Programs())
        if (program.ProgramNo == programNo) return program.ProgramFlag == 'K';
    return false;
}

bool IsNodePasswordText(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() != NodePasswordHashLen) return false;
    for (char c : text)
        if (!IsHashCharacter(c)) return false;
    return true;
}

std::int32_t CheckFileForm(KeshUserRecordType type, const void* record) {
    // RecordFormProblem describes the problem as text, and an empty text means there is none; the
    // description is dropped here.
    return RecordFormProblem(type, record).empty() ? 0 : -1;
}

bool NodeIsReferenced(std::string_view name) {
    for (const SendQueueRecord& queue : SendQueues())
        if (FieldView(queue.QueDestNode) == name) return true;
    for (const RouteRecord& route : Routes())
        if (FieldView(route.RouteNodeName) == name) return true;
    return false;
}

bool RouteIsReferenced(std::string_view destName) {
    // Each queue with this destination counts, even when a node of the same name is loaded as
    // well.
    for (const SendQueueRecord& queue : SendQueues())
        if (FieldView(queue.QueDestNode) == destName) return true;
    return false;
}
