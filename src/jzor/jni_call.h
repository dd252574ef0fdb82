// One native call of a Java class: the JNI environment, the method's name
// for its texts, and the small JNI services every method needs. The adapter
// keeps no state between calls; everything here lives for one call.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace jzor {

// A local reference deleted when it goes out of scope: a write-back makes
// more new arrays than the sixteen local references the JVM promises.
template <class T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// A Java string's modified-UTF-8 bytes for the length of one call.
class Utf8 {
public:
    Utf8(JNIEnv* env, jstring text) : env_(env), text_(text), chars_(env->GetStringUTFChars(text, nullptr)) {}
    ~Utf8() {
        if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
    }
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;
    const char* get() const { return chars_; }

private:
    JNIEnv* env_;
    jstring text_;
    const char* chars_;
};

class JniCall {
public:
    JniCall(JNIEnv* env, const char* method) : env_(env), method_(method) {}

    JNIEnv* env() const { return env_; }
    const char* method() const { return method_; }

    // Raises java/lang/NullPointerException "<method>: <argument> argument
    // cannot be null" when object is null; true when it is not.
    bool Required(jobject object, const char* argument) const;
    // Raises java/lang/NullPointerException "<method>: <text>".
    void ThrowNull(const char* text) const;

    // A text of the failure paths and a line feed, on standard error (or
    // standard output); formats name the method themselves.
    template <class... Args>
    void Fail(const char* format, Args... args) const {
        Print(stderr, format, args...);
    }
    template <class... Args>
    void FailOut(const char* format, Args... args) const {
        Print(stdout, format, args...);
    }

    // The bytes of a Java array (none for null).
    std::vector<char> Bytes(jbyteArray array) const;
    jsize Length(jbyteArray array) const { return array != nullptr ? env_->GetArrayLength(array) : 0; }
    // A new Java array holding bytes; null (with the JVM's exception
    // pending) when it cannot be made.
    jbyteArray NewBytes(std::span<const char> bytes) const;
    // Copies at most the array's length of bytes into its start.
    void Overwrite(jbyteArray array, std::span<const char> bytes) const;

private:
    template <class... Args>
    static void Print(std::FILE* stream, const char* format, Args... args) {
        if constexpr (sizeof...(Args) == 0)
            std::fputs(format, stream);
        else
            std::fprintf(stream, format, args...);
        std::fputc('\n', stream);
        std::fflush(stream);
    }

    JNIEnv* env_;
    const char* method_;
};

// A zero-filled buffer of capacity + 1 bytes holding at most capacity bytes
// of a Java array, for name arguments (queues 40, nodes 20 characters).
std::vector<char> NameArgument(const JniCall& call, jbyteArray array, std::size_t capacity);

inline constexpr std::size_t kQueueNameChars = 40;
inline constexpr std::size_t kNodeNameChars = 20;

}  // namespace jzor
