// The bodies of the native methods ZorInterface and ZorInterfaceEx share:
// each checks and converts its Java arguments, calls the client API
// routine it is given (the local or the session form) once, and writes the
// records back. Texts carry the method name given, which is the same for a
// method of either class.
#pragma once

#include <jni.h>

#include "api/zorapi.h"

namespace jzor {

using IdProc = int (*)(ZOR_ID*);
using LoginProc = int (*)(ZOR_ID*, int prgType);
using PutProc = int (*)(ZOR_ID*, ZORMSG_INFO*, char* content, int wait);
using GetProc = int (*)(ZOR_ID*, ZORMSG_INFO*, char** content, int wait);
using EventProc = int (*)(ZOR_ID*, const char* queue, ZORMSG_INFO*, ZOREVENT_INFO*, char** content, int wait);
using PubProc = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*, char* content);
using PsProc = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*);
using SubGetProc = int (*)(ZOR_ID*, ZORMSG_INFO*, ZORPS_INFO*, char** content, int wait);
using DelProc = int (*)(ZOR_ID*, ZORMSG_INFO*, ZOREVENT_INFO*);

jint CallWithId(JNIEnv* env, const char* method, jobject zorId, IdProc proc);
// A login whose ZorId cannot be written back is undone with logout.
jint LoginMethod(JNIEnv* env, jobject zorId, jint prgType, LoginProc login, IdProc logout);
jint PutMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jint wait, PutProc put);
// The content array is written when the get's result is not negative.
jint GetMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jint wait, GetProc get);
jint GetEventMethod(JNIEnv* env, jobject zorId, jbyteArray rcvQName, jobject msgInfo, jobject eventInfo, jint wait,
                    EventProc get);
jint PubMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject psInfo, PubProc pub);
jint CallWithPs(JNIEnv* env, const char* method, jobject zorId, jobject msgInfo, jobject psInfo, PsProc proc);
jint GetSubMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject psInfo, jint wait, SubGetProc get);
jint DelMsgMethod(JNIEnv* env, jobject zorId, jobject msgInfo, jobject eventInfo, DelProc del);
// zor_getErr's text of the ZorId's error number; null on failure.
jbyteArray GetErrMethod(JNIEnv* env, jobject zorId);

}  // namespace jzor
