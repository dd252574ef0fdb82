// The native methods of dravonic.zoradapter.ZorCompSecInterface: byte
// arrays compressed and encrypted with the libraries of the message path,
// so Java code prepares and reads message bodies exactly as the node does.
// The output goes into the caller's outBuf and its length, as decimal
// digits, into the start of the caller's outLen.
#include <jni.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "crypt/zorcrypt.h"
#include "jzor/gz_calls.h"
#include "jzor/jni_call.h"

using namespace jzor;

namespace {

inline constexpr jint kFailed = -1;
inline constexpr jint kNoMemory = -200;
inline constexpr std::size_t kKeyChars = 20;

// Each buffer has one zero byte more than it holds, so even an empty one
// has an address to give the libraries.
struct Buffers {
    std::vector<char> in;
    std::vector<char> out;
    std::span<const char> input() const { return {in.data(), in.size() - 1}; }
};

// Steps 1 and 2: zeroed buffers of inLen bytes and of outSize bytes, the
// input's first bytes copied in; then body (the library call and the
// write-back) with them. The method's result.
template <class Body>
jint WithBuffers(const JniCall& call, jbyteArray in, jint inLen, std::size_t outSize, Body body) {
    if (inLen < 0) return kFailed;
    Buffers buffers;
    const auto allocate = [&](std::vector<char>& buffer, std::size_t size, const char* name) {
        try {
            buffer.assign(size + 1, '\0');
            return true;
        } catch (const std::bad_alloc&) {
            call.Fail("%s: malloc %s failed,sysno[%d]", call.method(), name, ENOMEM);
            return false;
        }
    };
    if (!allocate(buffers.in, static_cast<std::size_t>(inLen), "cInBuf") ||
        !allocate(buffers.out, outSize, "cOutBuf"))
        return kNoMemory;
    const jsize count = std::min(inLen, call.Length(in));
    if (count > 0) call.env()->GetByteArrayRegion(in, 0, count, reinterpret_cast<jbyte*>(buffers.in.data()));
    return body(buffers);
}

// "%s: J %s argument's length %d less than C %s length %d" when the Java
// array cannot hold needed bytes.
bool Fits(const JniCall& call, jbyteArray array, const char* name, std::size_t needed) {
    const jsize length = call.Length(array);
    if (static_cast<std::size_t>(length) >= needed) return true;
    call.Fail("%s: J %s argument's length %d less than C %s length %d", call.method(), name, static_cast<int>(length),
              name, static_cast<int>(needed));
    return false;
}

bool CCharsToJByteArrByLen(const JniCall& call, jbyteArray outBuf, std::span<const char> output) {
    if (!Fits(call, outBuf, "OutBuf", output.size())) return false;
    call.Overwrite(outBuf, output);
    return true;
}

bool CIntToJByteArr(const JniCall& call, jbyteArray outLen, int value) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    const std::span<const char> text(digits.data(), end);
    if (!Fits(call, outLen, "OutLen", text.size())) return false;
    call.Overwrite(outLen, text);
    return true;
}

// Steps 4 to 6: the output and its length written back; result, or -1.
jint Deliver(const JniCall& call, jbyteArray outBuf, jbyteArray outLen, std::span<const char> output, jint result) {
    if (!CCharsToJByteArrByLen(call, outBuf, output)) {
        call.Fail("%s:call CCharsToJByteArrByLen failed,callRet[%d]", call.method(), kFailed);
        return kFailed;
    }
    if (!CIntToJByteArr(call, outLen, static_cast<int>(output.size()))) {
        call.Fail("%s:call CIntToJByteArr failed,callRet[%d]", call.method(), kFailed);
        return kFailed;
    }
    return result;
}

// A library result: negative fails with "<method>:call <library>
// failed,callRet[%d]", else the output's length bytes are written back.
jint Delivered(const JniCall& call, const char* library, int result, jbyteArray outBuf, jbyteArray outLen,
               const Buffers& buffers, int length) {
    if (result < 0) {
        call.Fail("%s:call %s failed,callRet[%d]", call.method(), library, result);
        return kFailed;
    }
    return Deliver(call, outBuf, outLen, std::span<const char>(buffers.out.data(), static_cast<std::size_t>(length)), 0);
}

bool ArraysGiven(const JniCall& call, jbyteArray in, jbyteArray outBuf, jbyteArray outLen) {
    return call.Required(in, "in") && call.Required(outBuf, "outBuf") && call.Required(outLen, "outLen");
}

// Encryption and decryption: the key is the first 20 bytes of the key's
// modified UTF-8 form; the output buffer has room for the cipher's padding
// whatever outBuf's length, so the library never writes past it.
jint CryptCall(JNIEnv* env, const char* method, const char* libraryName, jstring key, jbyteArray in, jint inLen,
               jbyteArray outBuf, jbyteArray outLen,
               int (*library)(const char*, const void*, int, void*, int*)) {
    const JniCall call(env, method);
    if (!call.Required(key, "key") || !ArraysGiven(call, in, outBuf, outLen)) return kFailed;
    std::array<char, kKeyChars + 1> keyText{};
    if (const Utf8 text(env, key); text.get() != nullptr)
        std::memcpy(keyText.data(), text.get(), strnlen(text.get(), kKeyChars));
    else
        return kNoMemory;
    const std::size_t outSize = std::max(static_cast<std::size_t>(call.Length(outBuf)),
                                         static_cast<std::size_t>(std::max(inLen, 0)) + kCryptPadRoom);
    return WithBuffers(call, in, inLen, outSize, [&](Buffers& buffers) {
        int length = 0;
        const int result = library(keyText.data(), buffers.in.data(), inLen, buffers.out.data(), &length);
        return Delivered(call, libraryName, result, outBuf, outLen, buffers, length);
    });
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorCompSecInterface_zorCompData(JNIEnv* env, jclass, jbyteArray in,
                                                                                jint inLen, jbyteArray outBuf,
                                                                                jbyteArray outLen) {
    const JniCall call(env, "zorCompData");
    if (!ArraysGiven(call, in, outBuf, outLen)) return kFailed;
    const jsize capacity = call.Length(outBuf);
    return WithBuffers(call, in, inLen, static_cast<std::size_t>(capacity), [&](Buffers& buffers) {
        int length = capacity;
        const int result = ZORCompPkt(buffers.in.data(), inLen, buffers.out.data(), &length);
        if (result != 1) return Delivered(call, "ZORCompPkt", result, outBuf, outLen, buffers, length);
        // Not smaller: the data goes as it is, when outBuf can hold it.
        if (capacity < inLen) {
            call.Fail("zorCompData:cOutBufLen[%d] is less than jInLen[%d] when outBuf is not enough", capacity, inLen);
            return kFailed;
        }
        return Deliver(call, outBuf, outLen, buffers.input(), 1);
    });
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorCompSecInterface_zorDeCompData(JNIEnv* env, jclass, jbyteArray in,
                                                                                  jint inLen, jbyteArray outBuf,
                                                                                  jbyteArray outLen) {
    const JniCall call(env, "zorDeCompData");
    if (!ArraysGiven(call, in, outBuf, outLen)) return kFailed;
    const jsize capacity = call.Length(outBuf);
    return WithBuffers(call, in, inLen, static_cast<std::size_t>(capacity), [&](Buffers& buffers) {
        int length = capacity;
        const int result = ZORDeCompPkt(buffers.in.data(), inLen, buffers.out.data(), &length);
        return Delivered(call, "ZORDeCompPkt", result, outBuf, outLen, buffers, length);
    });
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorCompSecInterface_zorEncryptData(JNIEnv* env, jclass, jstring key,
                                                                                   jbyteArray in, jint inLen,
                                                                                   jbyteArray outBuf,
                                                                                   jbyteArray outLen) {
    return CryptCall(env, "zorEncryptData", "CommEncryptData", key, in, inLen, outBuf, outLen, CommEncryptData);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorCompSecInterface_zorDecryptData(JNIEnv* env, jclass, jstring key,
                                                                                   jbyteArray in, jint inLen,
                                                                                   jbyteArray outBuf,
                                                                                   jbyteArray outLen) {
    return CryptCall(env, "zorDecryptData", "CommDecryptData", key, in, inLen, outBuf, outLen, CommDecryptData);
}

}  // extern "C"
