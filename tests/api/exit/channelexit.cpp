// A message exit for the client API's tests. Every call is recorded as a
// line "side type key input-length" in the file that ZOREXIT_LOG names.
// Buffers: a content starting with "refuse" is refused with kRefused; one
// starting with "keep" succeeds with the result flag left 0 (its output is
// not to be used); on the put side a content starting with "exit:" gets
// "|sealed" appended, and on the get side a content ending in "|sealed"
// loses it again; anything else passes unchanged. Files: the put side copies the file to "<path>.x" and names
// the copy; the get side names the received file itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSeal = "|sealed";
constexpr int kRefused = -17;

void Record(int side, const char* key, int type, int inLen) {
    const char* log = std::getenv("ZOREXIT_LOG");
    if (log == nullptr) return;
    std::ofstream(log, std::ios::app) << side << ' ' << type << ' ' << key << ' ' << inLen << '\n';
}

bool Give(std::string_view out, char* output, int* outLen, int* flag) {
    if (out.size() > static_cast<size_t>(*outLen)) return false;
    std::memcpy(output, out.data(), out.size());
    if (out.size() < static_cast<size_t>(*outLen)) output[out.size()] = '\0';
    *outLen = static_cast<int>(out.size());
    *flag = 1;
    return true;
}

}  // namespace

extern "C" {

int MsgExitProc(int side, const char* key, int type, const char* input, int inLen, char* output, int* outLen,
                int* flag) {
    Record(side, key, type, inLen);
    std::string in(input, static_cast<size_t>(inLen));
    if (type == 0) {
        if (in.starts_with("refuse")) return kRefused;
        if (in.starts_with("keep")) return 1;
        if (side == 0 && in.starts_with("exit:")) in += kSeal;
        if (side == 1 && in.ends_with(kSeal)) in.resize(in.size() - kSeal.size());
        return Give(in, output, outLen, flag) ? 1 : 0;
    }
    if (side == 0) {
        const std::string copy = in + ".x";
        std::ifstream from(in, std::ios::binary);
        std::ofstream to(copy, std::ios::binary);
        if (!from || !(to << from.rdbuf())) return 0;
        return Give(copy, output, outLen, flag) ? 1 : 0;
    }
    return Give(in, output, outLen, flag) ? 1 : 0;
}

int DataExitProc(int, const char*, const char*, int, char*, int*, int*) { return 0; }
int SecExitProc(int, const char*, const char*, int, char*, int*, int*) { return 0; }

}  // extern "C"
