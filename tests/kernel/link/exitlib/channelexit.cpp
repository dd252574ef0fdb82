// Stand-in exit libraries for the node-line tests, built once per kind:
//   copy    data exit copies its input; security exit runs a four-round
//           exchange ("R0" .. "R2", each round checking the peer's data);
//   xor     as copy, but the data exit XORs every byte with 0x5A;
//   refuse  every exit fails;
//   seal    as xor, and the message exit XORs a buffer message's bytes with
//           0x33 on either side (so a get undoes what the put did).
#include <cstdio>
#include <cstring>

namespace {

int Failed() { return 0; }

#ifndef CHANNELEXIT_REFUSE
int Transform(const char* input, int inLen, char* output, int* outLen, int* status) {
    if (input == nullptr || output == nullptr || outLen == nullptr || inLen < 0 || inLen > *outLen) return 0;
    for (int i = 0; i < inLen; ++i) {
#ifdef CHANNELEXIT_XOR
        output[i] = static_cast<char>(input[i] ^ 0x5A);
#else
        output[i] = input[i];
#endif
    }
    *outLen = inLen;
    *status = 1;
    return 1;
}

// Round r expects the data of round r - 1 and answers with its own; round 3
// ends the exchange.
int Exchange(int round, const char* input, int inLen, char* output, int* outLen, int* status) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "R%d", round - 1);
    if (round > 0 && (inLen != 2 || std::memcmp(input, expected, 2) != 0)) return 0;
    if (round == 3) {
        *outLen = 0;
        *status = 1;
        return 1;
    }
    if (*outLen < 2) return 0;
    std::snprintf(expected, sizeof expected, "R%d", round);
    std::memcpy(output, expected, 2);
    *outLen = 2;
    *status = round == 2 ? 3 : 2;
    return 1;
}
#endif

}  // namespace

extern "C" {

#ifdef CHANNELEXIT_SEAL
int MsgExitProc(int, const char*, int type, const char* input, int inLen, char* output, int* outLen, int* status) {
    if (type != 0 || input == nullptr || output == nullptr || outLen == nullptr || inLen < 0 || inLen > *outLen)
        return Failed();
    for (int i = 0; i < inLen; ++i) output[i] = static_cast<char>(input[i] ^ 0x33);
    *outLen = inLen;
    *status = 1;
    return 1;
}
#else
int MsgExitProc(int, const char*, int, const char*, int, char*, int*, int*) { return Failed(); }
#endif

#ifdef CHANNELEXIT_REFUSE
int DataExitProc(int, const char*, const char*, int, char*, int*, int*) { return Failed(); }
int SecExitProc(int, const char*, const char*, int, char*, int*, int*) { return Failed(); }
#else
int DataExitProc(int, const char*, const char* data, int len, char* output, int* outLen, int* status) {
    return Transform(data, len, output, outLen, status);
}
int SecExitProc(int round, const char*, const char* input, int inLen, char* output, int* outLen, int* status) {
    return Exchange(round, input, inLen, output, outLen, status);
}
#endif

}  // extern "C"
