// The native methods of dravonic.zoradapter.ZorInterface: each converts its
// Java records, calls the local client API once and writes the records
// back (after every call, success or not).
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

// Fixes the third argument of zor_login at 1, which leaves the (id, prgType) form that LoginMethod
// calls. zor_zcli_login already has that form, so the session class needs no such wrapper.
int ThreadLogin(ZOR_ID* id, int prgType) {
    // Thread level: the login belongs to the Java thread that made it.
    return zor_login(id, prgType, 1);
}

}  // namespace

extern "C" {

// Takes no record and can run before any id exists; the result of zor_chksys goes to Java
// unchanged.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorIsStart(JNIEnv*, jclass) { return zor_chksys(); }

// Returns nothing to Java: when either string is missing or its text cannot be had, the method
// ends without calling the client API.
JNIEXPORT void JNICALL Java_dravonic_zoradapter_ZorInterface_zorExportEnvVar(JNIEnv* env, jclass, jstring name,
                                                                             jstring value) {
    const JniCall call(env, "zorExportEnvVar");
    if (!call.Required(name, "name") || !call.Required(value, "value")) return;
    // Both texts are named locals, so they live until zor_export_envvar has returned. Either get()
    // can be null, and the pair is exported only when both are there.
    const Utf8 nameText(env, name);
    const Utf8 valueText(env, value);
    if (nameText.get() != nullptr && valueText.get() != nullptr) zor_export_envvar(nameText.get(), valueText.get());
}

// The methods that need only the id hand CallWithId their client function and a method name. What
// differs between them is that pair, so a change to the conversion or the write-back belongs in
// the shared body.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorConn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorConn", zorId, zor_conn);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDisconn(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorDisconn", zorId, zor_disconn);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorLogin(JNIEnv* env, jclass, jobject zorId,
                                                                      jint prgType) {
    // The body gets the logout along with the login. The two must be of the same family: zor_login
    // goes with zor_logout here, zor_zcli_login with zor_zcli_logout in ZorInterfaceEx.
    return LoginMethod(env, zorId, prgType, ThreadLogin, zor_logout);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorLogout(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorLogout", zorId, zor_logout);
}

// Begin, commit and rollback carry no data of their own; the id record is all that ties them to
// the puts and gets made between them.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorBegin(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorBegin", zorId, zor_begin);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorCommit(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorCommit", zorId, zor_commit);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorRollback(JNIEnv* env, jclass, jobject zorId) {
    return CallWithId(env, "zorRollback", zorId, zor_rollback);
}

// The wait comes from Java and is passed on as it is, with no range check in this method.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorPutMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jint wait) {
    return PutMethod(env, zorId, msgInfo, wait, zor_putmsg);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jint wait) {
    return GetMethod(env, zorId, msgInfo, wait, zor_getmsg);
}

// The queue name arrives as a byte array, not as a Java string, and is separate from the two
// records, which are passed on with it.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetEvent(JNIEnv* env, jclass, jobject zorId,
                                                                         jbyteArray rcvQName, jobject msgInfo,
                                                                         jobject eventInfo, jint wait) {
    return GetEventMethod(env, zorId, rcvQName, msgInfo, eventInfo, wait, zor_getevent);
}

// Written out here because it takes a node name next to the id, which CallWithId has no place for.
// A missing argument, an empty name or an id that does not convert gives -1 before the line is
// tested.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorTestLine(JNIEnv* env, jclass, jobject zorId,
                                                                         jbyteArray dest) {
    const JniCall call(env, "zorTestLine");
    if (!call.Required(zorId, "zorId") || !call.Required(dest, "dest")) return -1;
    // Comes after Required, so the length is read only from an array that is there. An empty name
    // ends the call before the id is converted.
    if (call.Length(dest) == 0) {
        call.ThrowNull("dest's length cannot be zero");
        return -1;
    }
    ZOR_ID id;
    if (!IdIn(call, zorId, &id)) return -1;
    // The vector owns the name, so node.data() stays valid for the whole client call.
    // kNodeNameChars is the limit given for the name.
    const std::vector<char> node = NameArgument(call, dest, kNodeNameChars);
    const int result = zor_testline(&id, node.data());
    // IdOut is evaluated as an argument, before Finish runs and whatever the result was, so a
    // failed test still brings the id's error number back to Java.
    return Finish(result, IdOut(call, id, zorId));
}

// Null stands for each way to fail: no id, an id that cannot be converted or written back, or a
// nonzero client result.
JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetLocalNode(JNIEnv* env, jclass,
                                                                                   jobject zorId) {
    const JniCall call(env, "zorGetLocalNode");
    ZOR_ID id;
    // The || order matters: IdIn runs only once Required has accepted zorId.
    if (!call.Required(zorId, "zorId") || !IdIn(call, zorId, &id, true)) return nullptr;
    // zor_getlocalnode is told no size, so the array must hold the longest name and its
    // terminator: kNodeNameChars + 1 bytes, zeroed beforehand.
    std::array<char, kNodeNameChars + 1> name{};
    const int result = zor_getlocalnode(&id, name.data());
    // IdOut stands first so that it runs for a failed call too. With the operands swapped, a
    // nonzero result would skip it and Java would not see the error number.
    if (!IdOut(call, id, zorId) || result != 0) return nullptr;
    // The Java array has the length of the name without its terminator: a name of two characters
    // gives two bytes. strnlen stops at kNodeNameChars even if no zero byte was found.
    return call.NewBytes(std::span<const char>(name.data(), strnlen(name.data(), kNodeNameChars)));
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorPub(JNIEnv* env, jclass, jobject zorId,
                                                                    jobject msgInfo, jobject psInfo) {
    return PubMethod(env, zorId, msgInfo, psInfo, zor_pub);
}

// zorDelPub, zorSub and zorDelSub share CallWithPs and differ only in the name and the client
// function they pass; zorPub goes through a body of its own.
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
    return GetSubMethod(env, zorId, msgInfo, psInfo, wait, zor_getsubmsg);
}

JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorDelMsg(JNIEnv* env, jclass, jobject zorId,
                                                                       jobject msgInfo, jobject eventInfo) {
    return DelMsgMethod(env, zorId, msgInfo, eventInfo, zor_delmsg);
}

// priorNo and stat go to the client call unchecked; only the id and the queue name are tested
// here.
JNIEXPORT jint JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetSndQStat(JNIEnv* env, jclass, jobject zorId,
                                                                            jbyteArray sndQName, jint priorNo,
                                                                            jint stat) {
    const JniCall call(env, "zorGetSndQStat");
    if (!call.Required(zorId, "zorId") || !call.Required(sndQName, "sndQName")) return -1;
    ZOR_ID id;
    if (!IdIn(call, zorId, &id, true)) return -1;
    // Queue names have their own limit, kQueueNameChars, not the kNodeNameChars used for node
    // names.
    const std::vector<char> queue = NameArgument(call, sndQName, kQueueNameChars);
    const int result = zor_getsndqstat(&id, queue.data(), priorNo, stat);
    return Finish(result, IdOut(call, id, zorId));
}

// Works like zorGetSndQStat, but a receive queue is asked for without a priority.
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

// Passes no client function: the body needs only the id record, so ZorInterfaceEx uses the very
// same call.
JNIEXPORT jbyteArray JNICALL Java_dravonic_zoradapter_ZorInterface_zorGetErrFromZOR(JNIEnv* env, jclass,
                                                                                    jobject zorId) {
    return GetErrMethod(env, zorId);
}

}  // extern "C"
