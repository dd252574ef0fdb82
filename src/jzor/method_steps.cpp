/*
 * Converts the argument records of one call in both directions and moves the message content,
 * printing a text when a conversion fails. Take must run first, as it fills the C records that the
 * API routine and ContentIn work on; Give writes them back afterwards. The In and Out templates
 * hold the failure texts, while the ToC or ToJava overload for the record's type does the work.
 * Content travels apart from the other fields and is tied to them through MsgLen.
 */
#include "jzor/method_steps.h"

#include <algorithm>
#include <new>
#include <span>

#include "jzor/records.h"

namespace jzor {
namespace {

template <class C>
bool In(const JniCall& call, jobject object, C* record, const char* java, const char* c, bool toStdout = false) {
    if (ToC(call, object, record)) return true;
    if (toStdout)
        call.FailOut("%s: cannot conver java %s to c %s", call.method(), java, c);
    else
        call.Fail("%s: cannot conver java %s to c %s", call.method(), java, c);
    return false;
}

template <class C>
bool Out(const JniCall& call, const C& record, jobject object, const char* c, const char* java) {
    if (ToJava(call, record, object)) return true;
    call.Fail("%s: cannot conver c %s to java %s", call.method(), c, java);
    return false;
}

// Looks the field up from the object's own class each time, so no field ID is kept between calls.
// A null result comes with the JVM's error pending.
jfieldID ContentField(const JniCall& call, jobject msgInfo) {
    const LocalRef<jclass> type(call.env(), call.env()->GetObjectClass(msgInfo));
    return call.env()->GetFieldID(type.get(), "msgContent", "[B");
}

}  // namespace

bool IdIn(const JniCall& call, jobject zorId, ZOR_ID* id, bool toStdout) {
    return In(call, zorId, id, "ZorId", "ZOR_ID", toStdout);
}
bool InfoIn(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info) {
    return In(call, msgInfo, info, "msgInfo", "ZORMSG_INFO");
}
bool EventIn(const JniCall& call, jobject eventInfo, ZOREVENT_INFO* event) {
    return In(call, eventInfo, event, "eventInfo", "ZOREVENT_INFO");
}
bool PsIn(const JniCall& call, jobject psInfo, ZORPS_INFO* ps) { return In(call, psInfo, ps, "psInfo", "ZORPS_INFO"); }

// The trailing " to " is the text as applications have always matched it.
bool IdOut(const JniCall& call, const ZOR_ID& id, jobject zorId) { return Out(call, id, zorId, "ZOR_ID", "ZorId to "); }
bool InfoOut(const JniCall& call, const ZORMSG_INFO& info, jobject msgInfo) {
    return Out(call, info, msgInfo, "ZORMSG_INFO", "msgInfo");
}
bool EventOut(const JniCall& call, const ZOREVENT_INFO& event, jobject eventInfo) {
    return Out(call, event, eventInfo, "ZOREVENT_INFO", "eventInfo");
}
bool PsOut(const JniCall& call, const ZORPS_INFO& ps, jobject psInfo) { return Out(call, ps, psInfo, "ZORPS_INFO", "psInfo"); }

bool MsgRecords::Take(const JniCall& call) {
    // All null checks come before the conversions, so a null msgInfo is reported even when the
    // ZorId would not convert.
    if (!call.Required(zorId, "zorId") || !call.Required(msgInfo, "msgInfo") ||
        (withPs && !call.Required(psInfo, "psInfo")))
        return false;
    return IdIn(call, zorId, &id) && InfoIn(call, msgInfo, &info) && (!withPs || PsIn(call, psInfo, &ps));
}

bool MsgRecords::Give(const JniCall& call) const {
    // Stops at the first failure; records written before it stay written.
    return IdOut(call, id, zorId) && InfoOut(call, info, msgInfo) && (!withPs || PsOut(call, ps, psInfo));
}

bool ContentIn(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info, std::vector<char>* content) {
    const jfieldID fid = ContentField(call, msgInfo);
    if (fid == nullptr) {
        call.Fail("cannot get field id of ZorMsgInfo.msgContent ");
        return false;
    }
    const LocalRef<jbyteArray> array(call.env(), static_cast<jbyteArray>(call.env()->GetObjectField(msgInfo, fid)));
    if (!array) {
        call.ThrowNull("msgContent field is null");
        return false;
    }
    const jsize length = call.Length(array.get());
    // With an array of 10 bytes, a MsgLen of 4 takes 4, while -1 or 12 takes all 10. A MsgLen of 0
    // is in range and takes none.
    const jsize taken = info->MsgLen >= 0 && info->MsgLen <= length ? info->MsgLen : length;
    try {
        // The extra byte terminates the content and keeps the buffer from being empty for a
        // message of length 0.
        content->assign(static_cast<std::size_t>(taken) + 1, '\0');
    } catch (const std::bad_alloc&) {
        call.Fail("%s: cannot alloc enough memory for putmsg", call.method());
        call.Fail("%s: cannot get msgcontent from java ZorMsgInfo", call.method());
        return false;
    }
    if (taken > 0)
        call.env()->GetByteArrayRegion(array.get(), 0, taken, reinterpret_cast<jbyte*>(content->data()));
    // The routine gets the count of bytes really copied, not the value Java passed.
    info->MsgLen = taken;
    return true;
}

bool ContentOut(const JniCall& call, const ZORMSG_INFO& info, const char* content, jobject msgInfo) {
    // Null content or a MsgLen of 0 or less gives size 0. That still replaces msgContent with an
    // empty array, so an earlier message's bytes do not stay in the object.
    const std::size_t size = content != nullptr && info.MsgLen > 0 ? static_cast<std::size_t>(info.MsgLen) : 0;
    const LocalRef<jbyteArray> array(call.env(), call.NewBytes(std::span<const char>(content, size)));
    bool written = false;
    if (!array) {
        call.Fail("%s: cannot create a new msgContent array[size=%d]", call.method(), static_cast<int>(size));
    } else if (const jfieldID fid = ContentField(call, msgInfo); fid == nullptr) {
        call.Fail("%s: cannot get field of msgContent", call.method());
    } else {
        call.env()->SetObjectField(msgInfo, fid, array.get());
        written = true;
    }
    // Follows the specific text that either failing branch has already printed.
    if (!written) call.Fail("%s: cannot set msgContent field of java ZorMsgInfo", call.method());
    return written;
}

}  // namespace jzor
