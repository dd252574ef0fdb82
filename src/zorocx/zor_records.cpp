/*
 * Translates between the control's properties and the client API's records. On the way in,
 * BuildRecords offers the properties to a Copier, which looks up the method's column in a letter
 * table and either writes the field or leaves it zero. On the way out, CopyDelivered, CopyMessage
 * and CopyMsgId overwrite properties from a filled record. Text changes from UTF-8 to GBK going in
 * and back again coming out. ClearSelectors restores the values that the table's 'S' test takes as
 * not set.
 */
#include "zorocx/zor_records.h"

#include "component/gbk.h"

namespace zorocx {

namespace {

// An enumerator's value is the row number in kCopyTable, so both must keep the same order. A field
// added here without a row would shift the rows after it or leave a null row at the end, which
// Wanted would then index.
enum Field : uint8_t {
    kMsgType, kMsgName, kUsrContext, kRemoveFileFlag, kCompressFlag, kCryptFlag, kPriorNo, kQueName, kExpiry,
    kMsgLen, kReportType, kReportQName, kSrcNode, kCorrMsgId, kMsgId, kTopicName, kPersistFlag, kEvStyle,
    kFieldCount
};

// Per field, one letter per method in RecordMethod's order (PutMsg, GetMsg,
// Pub, DelPub, Sub, DelSub, GetSubMsg, GetEvent, DelMsg): 'A' copied
// always, 'S' only when set, '.' not copied.
constexpr const char* kCopyTable[kFieldCount] = {
    /* MsgType        */ "A........",
    /* MsgName        */ "SSS.....S",
    /* UsrContext     */ "S.S......",
    /* RemoveFileFlag */ "S........",
    /* CompressFlag   */ "S.S......",
    /* CryptFlag      */ "S........",
    /* PriorNo        */ "A.......S",
    /* QueName        */ "AASSSSS.A",
    /* Expiry         */ "A.A.A....",
    /* MsgLen         */ "A.A......",
    /* ReportType     */ "S.SSSS...",
    /* ReportQName    */ "S.SSSS...",
    /* SrcNode        */ ".S......S",
    /* CorrMsgId      */ "SS.A.AASS",
    /* MsgId          */ ".S......S",
    /* TopicName      */ "..AAAA...",
    /* PersistFlag    */ "....A....",
    /* EvStyle        */ ".......SS",
};

// Holds one method's column for the whole build, so the callers name just the field and the value.
class Copier {
public:
    explicit Copier(RecordMethod method) : column_(static_cast<size_t>(method)) {}

    // An empty string counts as not set. Under 'A' it is still written and fills the field with
    // zeros.
    void Text(Field f, std::span<char> field, const std::string& value) {
        if (Wanted(f, !value.empty())) CopyText(field, value);
    }
    // Numbers go into byte fields as their low byte.
    void Byte(Field f, char& field, int16_t value) {
        // Under 'A' even -1 goes out: an unset PriorNo in PutMsg is stored as the byte 0xFF, which
        // CopyMessage's sign extension turns back into -1.
        if (Wanted(f, value != kNotSet)) field = static_cast<char>(value);
    }
    // Numbers only ever copied always say so with set true.
    template <class T, class V>
    void Number(Field f, T& field, V value, bool set) {
        if (Wanted(f, set)) field = static_cast<T>(value);
    }
    // Each part tested by itself. An id that reads back as the not-set -1 is
    // the unsigned 65535 where its time and registration companions are set.
    void Id(Field f, ZORMSG_ID& id, int32_t time, int16_t counter, int16_t rgsLoc) {
        Number(f, id.time, time, time != kTimeNotSet);
        // Example: a message id counter of 65535 is held as -1 in the int16_t property. With time
        // 500 and rgsLoc 3 set, the -1 is taken as a real counter and written as 65535; with
        // either companion unset, an 'S' field stays zero.
        const bool companionsSet = time != kTimeNotSet && rgsLoc != kNotSet;
        if (Wanted(f, counter != kNotSet || companionsSet)) id.id = static_cast<uint16_t>(counter);
        Number(f, id.rgsLoc, rgsLoc, rgsLoc != kNotSet);
    }

private:
    bool Wanted(Field f, bool set) const {
        // Example: GetMsg is column 1, so the QueName row "AASSSSS.A" gives 'A' and the queue name
        // is copied even when empty, while the Expiry row gives '.' and that field stays zero
        // whatever the property holds.
        const char how = kCopyTable[f][column_];
        return how == 'A' || (how == 'S' && set);
    }
    size_t column_;
};

}  // namespace

// The properties are offered regardless of the method; the table alone decides what arrives. A new
// property needs an enumerator, a row and a line here.
CallRecords BuildRecords(const ZorProperties& p, RecordMethod method) {
    CallRecords r;
    ZORMSG_INFO& i = r.info;
    Copier c(method);
    c.Number(kMsgType, i.MsgType, p.MsgType, true);
    c.Text(kMsgName, i.MsgName, p.MsgName);
    c.Text(kUsrContext, i.UsrContext, p.UsrContext);
    c.Byte(kRemoveFileFlag, i.RemoveFileFlag, p.RemoveFileFlag);
    c.Byte(kCompressFlag, i.CompressFlag, p.CompressFlag);
    c.Byte(kCryptFlag, i.CryptFlag, p.CryptFlag);
    c.Byte(kPriorNo, i.PriorNo, p.PriorNo);
    c.Text(kQueName, i.QueName, p.QueName);
    c.Number(kExpiry, i.Expiry, p.Expiry, true);
    c.Number(kMsgLen, i.MsgLen, p.MsgLen, true);
    c.Number(kReportType, i.ReportType, p.ReportType, p.ReportType != kNotSet);
    c.Text(kReportQName, i.ReportQName, p.ReportQName);
    c.Text(kSrcNode, i.SrcNode, p.SrcNode);
    c.Id(kCorrMsgId, i.CorrMsgId, p.CTime, p.CId, p.CRgsLoc);
    c.Id(kMsgId, i.MsgId, p.Time, p.Id, p.RgsLoc);
    c.Text(kTopicName, r.ps.TopicName, p.TopicName);
    c.Number(kPersistFlag, r.ps.persistFlag, p.PersistFlag, true);
    c.Number(kEvStyle, r.event.style, p.EvStyle, p.EvStyle != kNotSet);
    return r;
}

void CopyText(std::span<char> field, std::string_view utf8) {
    // Without this return, size() - 1 would wrap for an empty field and the memset would write
    // past it.
    if (field.empty()) return;
    const std::string gbk = component::ToGbk(utf8);
    // One byte is kept back for the zero. Example: five two-byte characters for an 8-byte field
    // may use 7 bytes, so three whole characters (6 bytes) go in and 2 zeros follow.
    const std::string_view cut = component::CutGbk(gbk, field.size() - 1);
    std::memcpy(field.data(), cut.data(), cut.size());
    // Clears the whole tail, not just one byte, so nothing of an earlier, longer text remains in
    // the record.
    std::memset(field.data() + cut.size(), 0, field.size() - cut.size());
}

std::string TextOf(std::string_view gbk) { return component::FromGbk(gbk); }

std::string ContentText(const char* content, int32_t length) {
    // The sign is tested before the cast below, where a negative length would become a huge size_t
    // and lift the limit on strnlen.
    if (content == nullptr || length <= 0) return {};
    return TextOf(std::string_view(content, strnlen(content, static_cast<size_t>(length))));
}

// The unsigned 16-bit parts are stored as signed: a counter of 40000 becomes -25536, and
// Copier::Id casts it back to 40000 when the id is next sent.
void CopyMsgId(const ZORMSG_ID& id, ZorProperties& p) {
    p.Time = id.time;
    p.Id = static_cast<int16_t>(id.id);
    p.RgsLoc = static_cast<int16_t>(id.rgsLoc);
}

// Properties not named here, such as QueName, the byte flags and the correlation id, keep their
// earlier values. The content is a by-value parameter, so it can be moved into the property
// without a second copy.
void CopyDelivered(const ZORMSG_INFO& i, std::string content, ZorProperties& p) {
    p.MsgType = static_cast<signed char>(i.MsgType);
    p.MsgName = FieldText(i.MsgName);
    p.UsrContext = FieldText(i.UsrContext);
    p.MsgLen = i.MsgLen;
    p.Expiry = i.Expiry;
    p.ReportQName = FieldText(i.ReportQName);
    p.SrcNode = FieldText(i.SrcNode);
    p.MsgContent = std::move(content);
    CopyMsgId(i.MsgId, p);
}

// Afterwards the selectors hold this message's values, so the next BuildRecords treats those that
// differ from the not-set values as set, until ClearSelectors is called.
void CopyMessage(const ZORMSG_INFO& i, std::string content, ZorProperties& p) {
    CopyDelivered(i, std::move(content), p);
    // Byte fields are sign-extended.
    p.RemoveFileFlag = static_cast<signed char>(i.RemoveFileFlag);
    p.CompressFlag = static_cast<signed char>(i.CompressFlag);
    p.CryptFlag = static_cast<signed char>(i.CryptFlag);
    p.PriorNo = static_cast<signed char>(i.PriorNo);
    p.QueName = FieldText(i.QueName);
    p.ReportType = i.ReportType;
    p.CTime = i.CorrMsgId.time;
    p.CId = static_cast<int16_t>(i.CorrMsgId.id);
    p.CRgsLoc = static_cast<int16_t>(i.CorrMsgId.rgsLoc);
}

void ClearSelectors(ZorProperties& p) {
    // Times have their own not-set value, -100, and Copier::Id tests against that one, so they
    // can't join the -1 chain below.
    p.Time = p.CTime = kTimeNotSet;
    p.PriorNo = p.CId = p.CRgsLoc = p.Id = p.RgsLoc = kNotSet;
    p.RemoveFileFlag = p.CompressFlag = p.CryptFlag = kNotSet;
    p.EvStyle = p.ReportType = kNotSet;
    p.SrcNode.clear();
    p.MsgName.clear();
    p.ReportQName.clear();
    p.UsrContext.clear();
    p.QueName.clear();
}

}  // namespace zorocx
