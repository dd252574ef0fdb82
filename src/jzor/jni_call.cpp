/*
 * Copies byte arrays between Java and C++ and raises the exceptions for missing arguments. Length
 * gives 0 for a null array, so Bytes and Overwrite treat null and empty alike.
 */
#include "jzor/jni_call.h"

#include <algorithm>
#include <string>

namespace jzor {

bool JniCall::Required(jobject object, const char* argument) const {
    if (object != nullptr) return true;
    ThrowNull((std::string(argument) + " argument cannot be null").c_str());
    return false;
}

void JniCall::ThrowNull(const char* text) const {
    const LocalRef<jclass> type(env_, env_->FindClass("java/lang/NullPointerException"));
    if (!type) return;  // the JVM's own error is pending
    env_->ThrowNew(type.get(), (std::string(method_) + ": " + text).c_str());
}

std::vector<char> JniCall::Bytes(jbyteArray array) const {
    std::vector<char> bytes(static_cast<std::size_t>(Length(array)));
    if (!bytes.empty())
        env_->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    return bytes;
}

// The result is a local reference, which the caller hands to a LocalRef or returns to Java.
jbyteArray JniCall::NewBytes(std::span<const char> bytes) const {
    const jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array != nullptr && !bytes.empty())
        env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                 reinterpret_cast<const jbyte*>(bytes.data()));
    return array;
}

void JniCall::Overwrite(jbyteArray array, std::span<const char> bytes) const {
    const jsize count = std::min(Length(array), static_cast<jsize>(bytes.size()));
    if (count > 0) env_->SetByteArrayRegion(array, 0, count, reinterpret_cast<const jbyte*>(bytes.data()));
}

// The first resize cuts, the second pads and terminates. With capacity 40, an array of 50 bytes
// becomes 40 and then 41 with a zero at the end; one of 5 bytes becomes 41 with 36 zeros.
std::vector<char> NameArgument(const JniCall& call, jbyteArray array, std::size_t capacity) {
    std::vector<char> name = call.Bytes(array);
    name.resize(std::min(name.size(), capacity));
    name.resize(capacity + 1, '\0');
    return name;
}

}  // namespace jzor
