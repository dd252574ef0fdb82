// The native methods of dravonic.zoradapter.ZorInterfaceEx: the session
// form of the client API, many sessions of one process. They share the
// bodies of ZorInterface's methods (and their texts); the gets take no wait
// from Java: messages are got with the kernel's no-wait value, events and
// subscription messages with 0, each waiting for the kernel's answer.
#include <jni.h>

#include <array>
#include <cstring>
#include <span>

#include "api/zorapi.h"
#include "jzor/jni_call.h"
#include "jzor/method_bodies.h"
#include "jzor/method_steps.h"

using namespace jzor;

namespace {

// Must stay equal to kGetNoWait in kernel/app_codes.h. The value is written out here rather than
// taken from that header, so a change there has to be repeated here.
constexpr jint kMessageWait = -100;
// For a GET, app_codes.h treats 0 like kGetNoWait: the request must not wait for a message to
// arrive.
constexpr jint kEventWait = 0;

// zor_zcli_conn wants only the place for the error number. The wrapper takes the whole id, the
// form CallWithId calls, and the number lands in the record that is then written back to Java.
int SessionConn(ZOR_ID* id) { return zor_zcli_conn(&id->zorerrno); }
int SessionDisconn(ZOR_ID* id) { return zor_zcli_disconn(&id->zorerrno); }

// A null stamp: the call waits for the answer of the request it writes.
int SessionGet(ZOR_ID* id, ZORMSG_INFO* info, char** content, int wait) {
    // GetMethod calls its function with four arguments, as zor_getmsg has them; the fifth one of
    // the session call is filled in here.
    return zor_zcli_getmsg(id, info, content, wait, nullptr);
}
// Keeps the argument order of zor_getevent, so GetEventMethod can serve both classes; only the
// trailing null is added.
int SessionGetEvent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event, char** content,
                    int wait) {
    return zor_zcli_getevent(id, queue, info, event, content, wait, nullptr);
}
// Does the same for zor_getsubmsg and GetSubMethod.
int SessionGetSub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, int wait) {
    return zor_zcli_getsubmsg(id, info, ps, content, wait, nullptr);
}

}  // namespace

extern "C" {

// Goes through the wrapper, since zor_zcli_conn does not accept a ZOR_ID.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorConn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorConn", zorId, SessionConn);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorDisconn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorDisconn", zorId, SessionDisconn);
}

// zor_zcli_login takes no level argument, so it is passed directly, together with the logout of
// its own family.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorLoginEx(JNIEnv* env, jclass, jobject zorId,
                                                                          jint prgType) {
    return LoginMethod(env, zorId, prgType, zor_zcli_login, zor_zcli_logout);
}

// The name handed over is "zorLogout", without the Ex of the Java method, because the texts are
// shared with ZorInterface.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorLogoutEx(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorLogout", zorId, zor_zcli_logout);
}

// The zcli functions for begin, commit and rollback take the id alone, like their thread-level
// counterparts, and need no wrapper.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorBegin(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorBegin", zorId, zor_zcli_begin);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorCommit(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorCommit", zorId, zor_zcli_commit);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorRollback(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorRollback", zorId, zor_zcli_rollback);
}

// Unlike the gets of this class, a put still takes its wait from Java.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorPutMsg(JNIEnv* env, jclass, jobject zorId,
                                                                         jobject msgInfo, jint wait) {
    return PutMethod(env, zorId, msgInfo, wait, zor_zcli_putmsg);
}

// Java has no wait parameter here; the fixed kEventWait takes its place in the shared body.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorGetEventEx(JNIEnv* env, jclass, jobject zorId,
                                                                             jbyteArray rcvQName, jobject msgInfo,
                                                                             jobject eventInfo) {
    return GetEventMethod(env, zorId, rcvQName, msgInfo, eventInfo, kEventWait, SessionGetEvent);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorGetMsgEx(JNIEnv* env, jclass, jobject zorId,
                                                                           jobject msgInfo) {
    // Uses kMessageWait, not kEventWait: the two kinds of get pass different values, and they
    // should not be merged without checking the client API.
    return GetMethod(env, zorId, msgInfo, kMessageWait, SessionGet);
}

// The id has to be present and convertible, or the result is null. The name itself is read without
// it, so no IdOut follows and a failure shows only as null.
JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorGetLocalNode(JNIEnv* env, jclass,
                                                                                     jobject zorId) {
    const JniCall call(env, "zorGetLocalNode");
    ZOR_ID id;
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id, true)) return nullptr;
    std::array<char, kNodeNameChars + 1> name{};
    // Here the client call is told the size of the array, terminator included, that is
    // kNodeNameChars + 1. A nonzero result gives null and the array is not looked at.
    if (zor_getlocalname(name.data(), static_cast<int>(name.size())) != 0) return nullptr;
    // Only the characters before the first zero byte are copied, so Java gets no padding.
    return call.NewBytes(std::span<const char>(name.data(), strnlen(name.data(), kNodeNameChars)));
}

// Publishing needs no wrapper: zor_zcli_pub has the form that PubMethod calls.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorPub(JNIEnv* env, jclass, jobject zorId,
                                                                      jobject msgInfo, jobject psInfo) {
    return PubMethod(env, zorId, msgInfo, psInfo, zor_zcli_pub);
}

// As in ZorInterface, deleting a publication, subscribing and unsubscribing run through one body,
// CallWithPs, here with the session functions.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorDelPub(JNIEnv* env, jclass, jobject zorId,
                                                                         jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorDelPub", zorId, msgInfo, psInfo, zor_zcli_delpub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorSub(JNIEnv* env, jclass, jobject zorId,
                                                                      jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorSub", zorId, msgInfo, psInfo, zor_zcli_sub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorDelSub(JNIEnv* env, jclass, jobject zorId,
                                                                         jobject msgInfo, jobject psInfo) {
    return CallWithPs(env, "zorDelSub", zorId, msgInfo, psInfo, zor_zcli_delsub);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorGetSubMsgEx(JNIEnv* env, jclass, jobject zorId,
                                                                              jobject msgInfo, jobject psInfo) {
    // Subscription messages share the wait value of events; changing kEventWait changes both
    // methods.
    return GetSubMethod(env, zorId, msgInfo, psInfo, kEventWait, SessionGetSub);
}

// Both records go along with the id: the message's and the event's.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorDelMsg(JNIEnv* env, jclass, jobject zorId,
                                                                         jobject msgInfo, jobject eventInfo) {
    return DelMsgMethod(env, zorId, msgInfo, eventInfo, zor_zcli_delmsg);
}

// Same body as in ZorInterface: reading the error needs no session function.
JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterfaceEx_zorGetErrFromZOR(JNIEnv* env, jclass,
                                                                                      jobject zorId) {
    return GetErrMethod(env, zorId);
}

}  // extern "C"
