// A stand-in exit library for the tests: every entry point copies its input
// to its output and reports success. Built twice, once without SecExitProc.
#include <cstring>

namespace {

int CopyThrough(const char* input, int inLen, char* output, int* outLen, int* status) {
    if (input == nullptr || output == nullptr || outLen == nullptr || inLen < 0 || inLen > *outLen)
        return 0;
    if (inLen > 0) std::memcpy(output, input, static_cast<size_t>(inLen));
    *outLen = inLen;
    if (status != nullptr) *status = 1;
    return 1;
}

}  // namespace

extern "C" {

int MsgExitProc(int /*side*/, const char* /*key*/, int /*type*/, const char* input, int inLen,
                char* output, int* outLen, int* flag) {
    return CopyThrough(input, inLen, output, outLen, flag);
}

int DataExitProc(int /*direction*/, const char* /*node*/, const char* data, int len, char* output,
                 int* outLen, int* status) {
    return CopyThrough(data, len, output, outLen, status);
}

#ifdef CHANNELEXIT_SECURITY_EXIT
int SecExitProc(int /*round*/, const char* /*node*/, const char* input, int inLen, char* output,
                int* outLen, int* status) {
    return CopyThrough(input, inLen, output, outLen, status);
}
#endif

}  // extern "C"
