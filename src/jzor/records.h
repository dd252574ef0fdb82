// Conversions between the Java record classes and the client API's records.
// Fields are looked up by name and signature on every call; a field that
// cannot be found prints "cannot get field id of <class>.<field>" and the
// conversion fails (false) without touching the rest.
#pragma once

#include <jni.h>

#include "api/zorapi.h"
#include "jzor/jni_call.h"

namespace jzor {

// Java to C: the record is filled from scratch (reserved bytes zero).
bool ToC(const JniCall& call, jobject zorId, ZOR_ID* id);
bool ToC(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info);
bool ToC(const JniCall& call, jobject eventInfo, ZOREVENT_INFO* event);
bool ToC(const JniCall& call, jobject psInfo, ZORPS_INFO* ps);

// C to Java: ints and booleans set, texts as new arrays of their length,
// the 4-byte arrays and the message ids overwritten in place.
bool ToJava(const JniCall& call, const ZOR_ID& id, jobject zorId);
bool ToJava(const JniCall& call, const ZORMSG_INFO& info, jobject msgInfo);
bool ToJava(const JniCall& call, const ZOREVENT_INFO& event, jobject eventInfo);
bool ToJava(const JniCall& call, const ZORPS_INFO& ps, jobject psInfo);

}  // namespace jzor
