// The methods of _DZor: one client API call each, with the login record.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "component/gbk.h"
#include "component/ui_sink.h"
#include "zorocx/zor_ctrl.h"
#include "zorocx/zor_ids.h"
#include "zorocx/zor_records.h"

namespace zorocx {

namespace {

// The buffer comes from calloc and must go back through free; the default deleter of unique_ptr
// would use delete.
struct FreeBuffer {
    void operator()(char* p) const { std::free(p); }
};
using ContentBuffer = std::unique_ptr<char, FreeBuffer>;

// MsgLen + 1 zeroed bytes holding the start of MsgContent; a content
// shorter than MsgLen is padded with zero bytes. Null when memory is short.
ContentBuffer ContentOf(const ZorProperties& p) {
    // A negative MsgLen counts as 0, which still allocates one byte, so the API gets a valid,
    // zero-terminated buffer.
    const size_t length = p.MsgLen > 0 ? static_cast<size_t>(p.MsgLen) : 0;
    ContentBuffer buffer(static_cast<char*>(std::calloc(length + 1, 1)));
    if (buffer) {
        const std::string gbk = component::ToGbk(p.MsgContent);
        // MsgLen counts bytes of GBK, not characters. With MsgLen 5 and "abc" three bytes are
        // copied and three zeros remain; with MsgLen 2 only "ab" is copied, and the last byte
        // stays zero.
        std::memcpy(buffer.get(), gbk.data(), std::min(length, gbk.size()));
    } else {
        component::UiSink::Instance().MessageBox(kShortOfMemory, kTypeName);
    }
    return buffer;
}

}  // namespace

int CZorCtrl::zorLogin() {
    const ZorProperties p = Snapshot();
    return Call([&](ZOR_ID* id) { return zor_login(id, p.CliType, p.flag); });
}

// These API functions take nothing but the login record, so each is passed to Call as it stands,
// with no properties to read first.
int CZorCtrl::zorLogout() { return Call(zor_logout); }
int CZorCtrl::zorBegin() { return Call(zor_begin); }
int CZorCtrl::zorCommit() { return Call(zor_commit); }
int CZorCtrl::zorRollBack() { return Call(zor_rollback); }
int CZorCtrl::zorConn() { return Call(zor_conn); }
int CZorCtrl::zorDisconn() { return Call(zor_disconn); }

// The records and the buffer are made before Call takes recordLock_, so the lock covers only the
// API call itself. r is handed to send by reference, which is how the new message id gets back
// here.
int CZorCtrl::SendContent(RecordMethod method, const std::function<int(ZOR_ID*, CallRecords&, char*)>& send) {
    const ZorProperties p = Snapshot();
    CallRecords r = BuildRecords(p, method);
    const ContentBuffer content = ContentOf(p);
    // Returns before Call, so errNo keeps the number of an earlier failure; the user has already
    // seen the message box.
    if (!content) return -1;
    const int result = Call([&](ZOR_ID* id) { return send(id, r, content.get()); });
    if (result == 0) Update([&](ZorProperties& q) { CopyMsgId(r.info.MsgId, q); });
    return result;
}

int CZorCtrl::zorPutMsg() {
    // A non-zero timeout: the API waits for the kernel's answer.
    return SendContent(RecordMethod::PutMsg,
                       [](ZOR_ID* id, CallRecords& r, char* content) { return zor_putmsg(id, &r.info, content, 1); });
}

int CZorCtrl::GetContent(const ZORMSG_INFO& info, const std::function<int(ZOR_ID*, char**)>& get,
                         std::string* text) {
    return Call([&](ZOR_ID* id) {
        char* content = nullptr;
        const int got = get(id, &content);
        // info refers to the same record that get has just filled, so MsgLen is the received
        // length and not the one set before the call. The copy happens inside the lambda, while
        // recordLock_ still keeps other calls from reusing the login's buffer.
        if (got == 0) *text = ContentText(content, info.MsgLen);
        return got;
    });
}

// recordLock_ is held for as long as zor_getmsg waits, so the receive loop and other calls on this
// login wait too. On failure the message properties stay as they were.
int CZorCtrl::zorGetMsg() {
    const ZorProperties p = Snapshot();
    CallRecords r = BuildRecords(p, RecordMethod::GetMsg);
    std::string text;
    const int result = GetContent(
        r.info, [&](ZOR_ID* id, char** content) { return zor_getmsg(id, &r.info, content, p.getTimeOut); }, &text);
    if (result == 0) Update([&](ZorProperties& q) { CopyMessage(r.info, std::move(text), q); });
    return result;
}

int CZorCtrl::zorPub() {
    return SendContent(RecordMethod::Pub, [](ZOR_ID* id, CallRecords& r, char* content) {
        return zor_pub(id, &r.info, &r.ps, content);
    });
}

// Nothing is copied back on success; the result code is the whole answer, and a negative one also
// sets errNo.
int CZorCtrl::zorDelPub() {
    CallRecords r = BuildRecords(Snapshot(), RecordMethod::DelPub);
    return Call([&](ZOR_ID* id) { return zor_delpub(id, &r.info, &r.ps); });
}

int CZorCtrl::zorSub() {
    CallRecords r = BuildRecords(Snapshot(), RecordMethod::Sub);
    const int result = Call([&](ZOR_ID* id) { return zor_sub(id, &r.info, &r.ps); });
    // A subscription gets an id as a sent message does, and it lands in the same properties,
    // replacing the id of the last message sent.
    if (result == 0) Update([&](ZorProperties& q) { CopyMsgId(r.info.MsgId, q); });
    return result;
}

int CZorCtrl::zorDelSub() {
    CallRecords r = BuildRecords(Snapshot(), RecordMethod::DelSub);
    return Call([&](ZOR_ID* id) { return zor_delsub(id, &r.info, &r.ps); });
}

int CZorCtrl::zorGetSubMsg() {
    const ZorProperties p = Snapshot();
    CallRecords r = BuildRecords(p, RecordMethod::GetSubMsg);
    std::string text;
    const int result = GetContent(
        r.info,
        [&](ZOR_ID* id, char** content) { return zor_getsubmsg(id, &r.info, &r.ps, content, p.getTimeOut); },
        &text);
    // Only the name, length and content are replaced. Time, Id and the other message properties
    // keep their earlier values, unlike after zorGetMsg.
    if (result == 0)
        Update([&](ZorProperties& q) {
            q.MsgName = FieldText(r.info.MsgName);
            q.MsgLen = r.info.MsgLen;
            q.MsgContent = std::move(text);
        });
    return result;
}

// Uses WithRecord and not Call, so a failed request for the error text does not overwrite the
// errNo it was meant to explain.
int CZorCtrl::zorGetErr() {
    char text[256] = {};
    const int result = WithRecord([&](ZOR_ID* id) { return zor_getErr(id, text); });
    if (result != -1) Update([&](ZorProperties& q) { q.strError = FieldText(text); });
    return result;
}

int CZorCtrl::zorGetEvent() {
    const ZorProperties p = Snapshot();
    CallRecords r = BuildRecords(p, RecordMethod::GetEvent);
    // Room for a queue name of QNAMELEN (40) bytes and a closing zero.
    char queue[41] = {};
    CopyText(queue, p.EvQName);
    std::string text;
    const int result = GetContent(
        r.info,
        [&](ZOR_ID* id, char** content) {
            return zor_getevent(id, queue, &r.info, &r.event, content, p.getTimeOut);
        },
        &text);
    // A failed or empty get leaves the event properties untouched, so they still describe the last
    // event received.
    if (result != 0) return result;
    Update([&](ZorProperties& q) {
        q.EvTime = r.event.evTime;
        q.EvFlag = FieldText(r.event.evFlag);
        q.EvReason = FieldText(r.event.reason);
        q.EvStyle = r.event.style;
        // An event about a message carries the message.
        if (r.event.evFlag[0] == '0') {
            CopyMessage(r.info, std::move(text), q);
            q.LogFlag = static_cast<signed char>(r.info.LogFlag);
        }
    });
    return result;
}

int CZorCtrl::zorGetLocalNode() {
    // NAMELEN (20) bytes and a closing zero.
    char node[21] = {};
    const int result = Call([&](ZOR_ID* id) { return zor_getlocalnode(id, node); });
    if (result == 0) Update([&](ZorProperties& q) { q.LocalNode = FieldText(node); });
    return result;
}

int CZorCtrl::zorTestLine() {
    char node[21] = {};
    // The temporary snapshot lives until the end of this statement, long enough for the name to be
    // copied out of it.
    CopyText(node, Snapshot().DestNode);
    return Call([&](ZOR_ID* id) { return zor_testline(id, node); });
}

int CZorCtrl::zorDelMsg() {
    const ZorProperties p = Snapshot();
    CallRecords r = BuildRecords(p, RecordMethod::DelMsg);
    // With DelEvent false the API gets a null event pointer in place of the event record.
    return Call([&](ZOR_ID* id) { return zor_delmsg(id, &r.info, p.DelEvent ? &r.event : nullptr); });
}

// Runs the same function as the constructor, so those fields return to their starting state. It
// makes no API call and does not mark the control as modified.
int CZorCtrl::zorClear() {
    Update(ClearSelectors);
    return 0;
}

// Takes no login record and so no recordLock_: it does not wait behind a pending get, and its
// failure does not reach errNo.
int CZorCtrl::zorChkSys() { return zor_chksys(); }

// Passes the priority as well as the state; the receive queue's counterpart below takes the state
// alone.
int CZorCtrl::zorGetSndQStat() {
    const ZorProperties p = Snapshot();
    char queue[41] = {};
    CopyText(queue, p.QueName);
    return Call([&](ZOR_ID* id) { return zor_getsndqstat(id, queue, p.PriorNo, p.stat); });
}

int CZorCtrl::zorGetRcvQStat() {
    const ZorProperties p = Snapshot();
    char queue[41] = {};
    CopyText(queue, p.QueName);
    return Call([&](ZOR_ID* id) { return zor_getrcvqstat(id, queue, p.stat); });
}

// The 0 is not seen by the caller: the table gives AboutBox no result, so Invoke returns an empty
// Variant.
int CZorCtrl::AboutBox() {
    component::UiSink::Instance().MessageBox(kAboutText, kAboutTitle);
    return 0;
}

}  // namespace zorocx
