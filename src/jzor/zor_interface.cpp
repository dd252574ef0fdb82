// The native methods of dravonic.zoradapter.ZorInterface: each converts its
// Java records, calls the local client API once and writes the records
// back (after every call, success or not).
#include <jni.h>

#include <array>
#include <cstring>
#include <span>

#include "api/zorapi.h"
#include "jzor/jni_call.h"
#include "jzor/method_steps.h"

using namespace jzor;

namespace {

using IdProc = int (*)(ZOR_ID*);
using PsProc = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*);

jint CallWithId(JNIEnv* env, const char* method, jobject zorId, IdProc proc) {
    const JniCall call(env, method);
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return -1;
    const int result = proc(&id);
    return Finish(result, IdOut(call, id, zorId));
}

jint CallWithPs(JNIEnv* env, const char* method, jobject zorId, jobject msgInfo, jobject psInfo, PsProc proc) {
    const JniCall call(env, method);
    MsgRecords r{zorId, msgInfo, psInfo, true};
    if (!r.Take(call)) return -1;
    const int result = proc(&r.id, &r.info, &r.ps);
    return Finish(result, r.Give(call));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorIsStart(JNIEnv*, jclass) { return zor_chksys(); }

JNIEXPORT void JNICALL Java_dravonic_zoradapter_ZorInterface_zorExportEnvVar(JNIEnv* env, jclass, jstring name,
                                                                             jstring value) {
    const JniCall call(env, "zorExportEnvVar");
    if (!call.Required(name, "name") || !call.Required(value, "value")) return;
    const Utf8 nameText(env, name);
    const Utf8 valueText(env, value);
    if (nameText.get() != nullptr && valueText.get() != nullptr) zor_export_envvar(nameText.get(), valueText.get());
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorConn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorConn", zorId, zor_conn);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDisconn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorDisconn", zorId, zor_disconn);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorLogin(JNIEnv* env, jclass, jobject zorId,
                                                                      jint prgType) {
    const JniCall call(env, "zorLogin");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return -1;
    // Thread level: the login belongs to the Java thread that made it.
    const int result = zor_login(&id, prgType, 1);
    if (IdOut(call, id, zorId)) return result;
    if (result == 0) zor_logout(&id);
    return -1;
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorLogout(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorLogout", zorId, zor_logout);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorBegin(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorBegin", zorId, zor_begin);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorCommit(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorCommit", zorId, zor_commit);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorRollback(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorRollback", zorId, zor_rollback);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorPutMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jint wait) {
    const JniCall call(env, "zorPutMsg");
    MsgRecords r{zorId, msgInfo};
    std::vector<char> content;
    if (!r.Take(call) || !ContentIn(call, msgInfo, &r.info, &content)) return -1;
    const int result = zor_putmsg(&r.id, &r.info, content.data(), wait);
    return Finish(result, r.Give(call));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jint wait) {
    const JniCall call(env, "zorGetMsg");
    MsgRecords r{zorId, msgInfo};
    if (!r.Take(call)) return -1;
    char* content = nullptr;
    const int result = zor_getmsg(&r.id, &r.info, &content, wait);
    return Finish(result, r.Give(call) && (result != 0 || ContentOut(call, r.info, content, msgInfo)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetEvent(JNIEnv* env, jclass, jobject zorId,
                                                                         jbyteArray rcvQName, jobject msgInfo,
                                                                         jobject eventInfo, jint wait) {
    const JniCall call(env, "zorGetEvent");
    if (!call.Required(zorId, "zorId") || !call.Required(rcvQName, "rcvQName")) return -1;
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
    const int result = zor_getevent(&id, queue.data(), &info, &event, &content, wait);
    return Finish(result, IdOut(call, id, zorId) && InfoOut(call, info, msgInfo) &&
                              EventOut(call, event, eventInfo) &&
                              (result != 0 || ContentOut(call, info, content, msgInfo)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorTestLine(JNIEnv* env, jclass, jobject zorId,
                                                                         jbyteArray dest) {
    const JniCall call(env, "zorTestLine");
    if (!call.Required(zorId, "zorId") || !call.Required(dest, "dest")) return -1;
    if (call.Length(dest) == 0) {
        call.ThrowNull("dest's length cannot be zero");
        return -1;
    }
    ZOR_ID id;
    if (!IdIn(call, zorId, &id)) return -1;
    const std::vector<char> node = NameArgument(call, dest, kNodeNameChars);
    const int result = zor_testline(&id, node.data());
    return Finish(result, IdOut(call, id, zorId));
}

JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetLocalNode(JNIEnv* env, jclass,
                                                                                   jobject zorId) {
    const JniCall call(env, "zorGetLocalNode");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id, true)) return nullptr;
    std::array<char, kNodeNameChars + 1> name{};
    const int result = zor_getlocalnode(&id, name.data());
    if (!IdOut(call, id, zorId) || result != 0) return nullptr;
    return call.NewBytes(std::span<const char>(name.data(), strnlen(name.data(), kNodeNameChars)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorPub(JNIEnv* env, jclass, jobject zorId,
                                                                    jobject msgInfo, jobject psInfo) {
    const JniCall call(env, "zorPub");
    MsgRecords r{zorId, msgInfo, psInfo, true};
    std::vector<char> content;
    if (!r.Take(call) || !ContentIn(call, msgInfo, &r.info, &content)) return -1;
    const int result = zor_pub(&r.id, &r.info, &r.ps, content.data());
    return Finish(result, r.Give(call));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDelPub(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorDelPub", zorId, msgInfo, psInfo, zor_delpub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorSub(JNIEnv* env, jclass, jobject zorId,
                                                                    jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorSub", zorId, msgInfo, psInfo, zor_sub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDelSub(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorDelSub", zorId, msgInfo, psInfo, zor_delsub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetSubMsg(JNIEnv* env, jclass, jobject zorId,
                                                                          jobject msgInfo, jobject psInfo,
                                                                          jint wait) {
    const JniCall call(env, "zorGetSubMsg");
    MsgRecords r{zorId, msgInfo, psInfo, true};
    if (!r.Take(call)) return -1;
    char* content = nullptr;
    const int result = zor_getsubmsg(&r.id, &r.info, &r.ps, &content, wait);
    return Finish(result, r.Give(call) && (result != 0 || ContentOut(call, r.info, content, msgInfo)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDelMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jobject eventInfo) {
    const JniCall call(env, "zorDelMsg");
    MsgRecords r{zorId, msgInfo};
    ZOREVENT_INFO event;
    if (!r.Take(call) || (eventInfo != nullptr && !EventIn(call, eventInfo, &event))) return -1;
    const int result = zor_delmsg(&r.id, &r.info, eventInfo != nullptr ? &event : nullptr);
    return Finish(result, r.Give(call) && (eventInfo == nullptr || EventOut(call, event, eventInfo)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetSndQStat(JNIEnv* env, jclass, jobject zorId,
                                                                            jbyteArray sndQName, jint priorNo,
                                                                            jint stat) {
    const JniCall call(env, "zorGetSndQStat");
    if (!call.Required(zorId, "zorId") || !call.Required(sndQName, "sndQName")) return -1;
    ZOR_ID id;
    if (!IdIn(call, zorId, &id, true)) return -1;
    const std::vector<char> queue = NameArgument(call, sndQName, kQueueNameChars);
    const int result = zor_getsndqstat(&id, queue.data(), priorNo, stat);
    return Finish(result, IdOut(call, id, zorId));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetRcvQStat(JNIEnv* env, jclass, jobject zorId,
                                                                            jbyteArray rcvQName, jint stat) {
    const JniCall call(env, "zorGetRcvQStat");
    if (!call.Required(zorId, "zorId") || !call.Required(rcvQName, "rcvQName")) return -1;
    ZOR_ID id;
    if (!IdIn(call, zorId, &id, true)) return -1;
    const std::vector<char> queue = NameArgument(call, rcvQName, kQueueNameChars);
    const int result = zor_getrcvqstat(&id, queue.data(), stat);
    return Finish(result, IdOut(call, id, zorId));
}

JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetErrFromZOR(JNIEnv* env, jclass,
                                                                                    jobject zorId) {
    const JniCall call(env, "zorGetErr");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id)) return nullptr;
    std::array<char, 200> text{};
    if (zor_getErr(&id, text.data()) != 0) return nullptr;
    return call.NewBytes(std::span<const char>(text.data(), strnlen(text.data(), text.size())));
}

}  // extern "C"
