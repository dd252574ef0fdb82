// What a supervising station sends the agent: the 50-byte header, report
// arguments with their selectors, file arguments, paths, and the agent's
// setting text. Nothing may be read or written out of bounds, a header
// written for a length parses back to it, an accepted path stays inside its
// base directory, an accepted digest is 64 hex digits, and the station's
// text as logged holds no control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "node/log_text.h"
#include "supervise/agent_frame.h"
#include "supervise/agent_setting.h"

namespace {

void CheckPath(std::string_view name, bool subdirs) {
    const std::string path = CheckStationPath(name, subdirs);
    if (path.empty()) return;
    if (path[0] == '/' || path.find(':') != std::string::npos || path.find('\\') != std::string::npos ||
        path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string::npos ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0) || (!subdirs && path.find('/') != std::string::npos))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto length = ParseFrameHeader(text.substr(0, kFrameHeaderSize));
    if (length && (*length < 0 || *length > kMaxBodyLength || ParseFrameHeader(FrameHeader(*length)) != length))
        std::abort();

    const std::string_view body = text.size() > kFrameHeaderSize ? text.substr(kFrameHeaderSize) : text;
    ReportArgs args;
    if (ParseReportArgs(body, &args))
        for (const MsgSelector& sel : args.Selectors)
            if (strnlen(sel.Head.MsgName, sizeof sel.Head.MsgName) == sizeof sel.Head.MsgName ||
                strnlen(sel.Head.SrcNode, sizeof sel.Head.SrcNode) == sizeof sel.Head.SrcNode)
                std::abort();
    FileArgs file;
    if (ParseFileArgs(body, true, &file) &&
        (file.Size < 0 || file.Size > kMaxFileLength || file.Digest.size() != kDigestHexChars ||
         file.Digest.find_first_not_of("0123456789abcdef") != std::string::npos))
        std::abort();
    // Whatever a station sends, its text logged stays on one line.
    for (const char c : LogSafe(body))
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    CheckPath(body, true);
    CheckPath(body, false);
    AgentSetting setting;
    ParseAgentSetting(body, &setting);
    return 0;
}
