// The steps the native methods share: converting each argument record with
// the method's failure text, the message content of a put and a get, and
// the write-back that turns a successful call into -1 when a record cannot
// be written. The method's name comes from the JniCall.
#pragma once

#include <jni.h>

#include <vector>

#include "api/zorapi.h"
#include "jzor/jni_call.h"

namespace jzor {

// Java to C, printing "<method>: cannot conver java <arg> to c <record>"
// on failure (the ZorId text goes to standard output when toStdout).
bool IdIn(const JniCall& call, jobject zorId, ZOR_ID* id, bool toStdout = false);
bool InfoIn(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info);
bool EventIn(const JniCall& call, jobject eventInfo, ZOREVENT_INFO* event);
bool PsIn(const JniCall& call, jobject psInfo, ZORPS_INFO* ps);

// C to Java, printing "<method>: cannot conver c <record> to java <arg>".
bool IdOut(const JniCall& call, const ZOR_ID& id, jobject zorId);
bool InfoOut(const JniCall& call, const ZORMSG_INFO& info, jobject msgInfo);
bool EventOut(const JniCall& call, const ZOREVENT_INFO& event, jobject eventInfo);
bool PsOut(const JniCall& call, const ZORPS_INFO& ps, jobject psInfo);

// The content of a put or publish: msgContent copied and terminated; only
// MsgLen bytes of it when MsgLen is within the array, and MsgLen set to the
// count taken. False (a null array raises NullPointerException) when it
// cannot be had.
bool ContentIn(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info, std::vector<char>* content);
// A get's content: msgContent replaced by a new array of MsgLen bytes
// (empty when there is none).
bool ContentOut(const JniCall& call, const ZORMSG_INFO& info, const char* content, jobject msgInfo);

// The records of a message call: a ZorId, a ZorMsgInfo and, for the
// publish/subscribe calls, a ZorPSInfo, with their C forms.
struct MsgRecords {
    jobject zorId;
    jobject msgInfo;
    jobject psInfo = nullptr;
    bool withPs = false;
    ZOR_ID id{};
    ZORMSG_INFO info{};
    ZORPS_INFO ps{};

    // The null checks in their order, then the conversions; false when the
    // method must return -1.
    bool Take(const JniCall& call);
    // The write-back of every record.
    bool Give(const JniCall& call) const;
};

// The API's result, or -1 when the write-back failed.
inline int Finish(int result, bool written) { return written ? result : -1; }

}  // namespace jzor
