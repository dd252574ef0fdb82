/*
 * Takes a Java call through one path: check the arguments, build C records on the stack, run the
 * routine passed in, then copy the records back into the Java objects. A failed check or
 * conversion returns before the routine runs. Once it has run, the records are written back even
 * for a negative result, so that the error number in the ZorId reaches Java. GetErrMethod alone
 * writes no record back.
 */
#include "jzor/method_bodies.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "jzor/jni_call.h"
#include "jzor/method_steps.h"

namespace jzor {

jint CallWithId(JNIEnv* env, const char* method, jobject zorId, IdProc proc) {
    const JniCall call(env, method);
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return -1;
    const int result = proc(&id);
    return Finish(result, IdOut(call, id, zorId));
}

jint LoginMethod(JNIEnv* env, jobject zorId, jint prgType, LoginProc login, IdProc logout) {
    const JniCall call(env, "zorLogin");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return -1;
    const int result = login(&id, prgType);
    if (IdOut(call, id, zorId)) return result;
    // The login succeeded but Java has no ZorId to end it with, so it is ended here. A failed
    // login has nothing to undo.
    if (result == 0) logout(&id);
    return -1;
}

jint PutMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jint wait, PutProc put) {
    const JniCall call(env, "zorPutMsg");
    MsgRecords r{zorId, msgInfo};
    std::vector<char> content;
    // ContentIn comes after Take because it reads the MsgLen that Take filled in, and it may
    // change that value before put sees it.
    if (!r.Take(call) || !ContentIn(call, msgInfo, &r.info, &content)) return -1;
    const int result = put(&r.id, &r.info, content.data(), wait);
    return Finish(result, r.Give(call));
}

jint GetMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jint wait, GetProc get) {
    const JniCall call(env, "zorGetMsg");
    MsgRecords r{zorId, msgInfo};
    if (!r.Take(call)) return -1;
    char* content = nullptr;
    const int result = get(&r.id, &r.info, &content, wait);
    // The records go first, then the content, which a negative result skips. A result of -3 with a
    // good write-back gives Java -3; a result of 0 with a failed content write gives -1.
    return Finish(result, r.Give(call) && (result < 0 || ContentOut(call, r.info, content, msgInfo)));
}

jint GetEventMethod(JNIEnv* env, jobject zorId, jbyteArray rcvQName, jobject msgInfo, jobject eventInfo, jint wait,
                    EventProc get) {
    const JniCall call(env, "zorGetEvent");
    if (!call.Required(zorId, "zorId") || !call.Required(rcvQName, "rcvQName")) return -1;
    // An empty name raises the same exception type as a null one, and does so before msgInfo is
    // looked at, so this order decides which text the application sees.
    if (call.Length(rcvQName) == 0) {
        call.ThrowNull("rcvQName 's length cannot be 0");
        return -1;
    }
    if (!call.Required(msgInfo, "msgInfo") || !call.Required(eventInfo, "eventInfo")) return -1;
    ZOR_ID id;
    ZORMSG_INFO info;
    ZOREVENT_INFO event;
    if (!IdIn(call, zorId, &id) || !InfoIn(call, msgInfo, &info) || !EventIn(call, eventInfo, &event)) return -1;
    const std::vector<char> queue = NameArgument(call, rcvQName, kQueueNameChars);
    char* content = nullptr;
    const int result = get(&id, queue.data(), &info, &event, &content, wait);
    // The chain stops at the first record that fails, and the records after it keep their old Java
    // values.
    return Finish(result, IdOut(call, id, zorId) && InfoOut(call, info, msgInfo) &&
                              EventOut(call, event, eventInfo) &&
                              (result < 0 || ContentOut(call, info, content, msgInfo)));
}

jint PubMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject psInfo, PubProc pub) {
    const JniCall call(env, "zorPub");
    MsgRecords r{zorId, msgInfo, psInfo, true};
    std::vector<char> content;
    if (!r.Take(call) || !ContentIn(call, msgInfo, &r.info, &content)) return -1;
    const int result = pub(&r.id, &r.info, &r.ps, content.data());
    return Finish(result, r.Give(call));
}

jint CallWithPs(JNIEnv* env, const char* method, jobject zorId, jobject msgInfo, jobject psInfo, PsProc proc) {
    const JniCall call(env, method);
    MsgRecords r{zorId, msgInfo, psInfo, true};
    if (!r.Take(call)) return -1;
    const int result = proc(&r.id, &r.info, &r.ps);
    return Finish(result, r.Give(call));
}

jint GetSubMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject psInfo, jint wait, SubGetProc get) {
    const JniCall call(env, "zorGetSubMsg");
    MsgRecords r{zorId, msgInfo, psInfo, true};
    if (!r.Take(call)) return -1;
    char* content = nullptr;
    const int result = get(&r.id, &r.info, &r.ps, &content, wait);
    return Finish(result, r.Give(call) && (result < 0 || ContentOut(call, r.info, content, msgInfo)));
}

jint DelMsgMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject eventInfo, DelProc del) {
    const JniCall call(env, "zorDelMsg");
    MsgRecords r{zorId, msgInfo};
    ZOREVENT_INFO event;
    // A null eventInfo is allowed here, unlike in GetEventMethod: it is neither converted nor
    // written back, and the routine gets a null pointer.
    if (!r.Take(call) || (eventInfo != nullptr && !EventIn(call, eventInfo, &event))) return -1;
    const int result = del(&r.id, &r.info, eventInfo != nullptr ? &event : nullptr);
    return Finish(result, r.Give(call) && (eventInfo == nullptr || EventOut(call, event, eventInfo)));
}

jbyteArray GetErrMethod(JNIEnv* env, jobject zorId) {
    const JniCall call(env, "zorGetErr");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return nullptr;
    std::array<char, 200> text{};
    if (zor_getErr(&id, text.data()) != 0) return nullptr;
    // The scan stops at the buffer's end, so a text filling all 200 bytes gives an array of 200,
    // and a 12-byte text one of 12.
    return call.NewBytes(std::span<const char>(text.data(), strnlen(text.data(), text.size())));
}

}  // namespace jzor
