/*
 * Copies the fields of Java objects into C records and back, driven by tables instead of code for
 * each class. A row gives a Java field, its conversion and its offset in the C record. ReadRecord
 * and WriteRecord walk the rows, look up each field ID and pass one field at a time to ReadField
 * or WriteField. A nested ZorMsgId goes through the same walk with its own table. Read clears the
 * C record before the walk, which the field code depends on.
 */
#include "jzor/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace jzor {
namespace {

// How a Java field maps onto the bytes of a C record.
enum class Kind : std::uint8_t {
    Int,         // I  <-> int32
    IntByte,     // I  <-> one byte
    Bool,        // Z  <-> one byte, 0 or 1
    ShortByte,   // S  <-> one byte
    Short,       // S  <-> uint16
    Text,        // [B <-> char[size], cut at size - 1 and terminated
    Raw,         // [B <-> char[size], no terminator forced
    Handle,      // [B <-> 4 bytes, the array overwritten in place
    MsgId,       // ZorMsgId <-> ZORMSG_ID
};

// One table row. A Text row must give its size: left at 0, the size - 1 in ReadField would wrap
// around to a huge count.
struct Field {
    const char* name;
    Kind kind;
    std::size_t offset;
    std::size_t size = 0;  // Text and Raw: the C array's size
};

// The suffix keeps a trailing blank in some texts: a failed lookup prints "ZorMsgId.time " with
// the blank but "ZorId.prgPid" without.
struct Record {
    const char* label;   // the class as the texts name it
    const char* suffix;  // what the texts print after the field's name
    std::span<const Field> fields;
};

// The type signature for GetFieldID, which must match the Java declaration or the lookup fails.
// The default covers the three kinds held in byte arrays.
const char* Signature(Kind kind) {
    switch (kind) {
    case Kind::Int:
    case Kind::IntByte: return "I";
    case Kind::Bool: return "Z";
    case Kind::ShortByte:
    case Kind::Short: return "S";
    case Kind::MsgId: return "Ldravonic/zoradapter/ZorMsgId;";
    default: return "[B";
    }
}

// Offsets count from the start of the ZORMSG_ID, not of the record around it, so this table serves
// both corrMsgId and msgId.
constexpr Field kMsgIdFields[] = {
    {"time", Kind::Int, offsetof(ZORMSG_ID, time)},
    {"id", Kind::Short, offsetof(ZORMSG_ID, id)},
    {"rgsLoc", Kind::Short, offsetof(ZORMSG_ID, rgsLoc)},
};
constexpr Record kMsgId{"ZorMsgId", " ", kMsgIdFields};

constexpr Field kZorIdFields[] = {
    {"zorerrno", Kind::Int, offsetof(ZOR_ID, zorerrno)},
    {"prgPid", Kind::Int, offsetof(ZOR_ID, prgPid)},
    {"prgType", Kind::Int, offsetof(ZOR_ID, prgType)},
    {"rgsLoc", Kind::Int, offsetof(ZOR_ID, rgsLoc)},
    {"threadId", Kind::Handle, offsetof(ZOR_ID, threadId)},
    {"transFlag", Kind::Int, offsetof(ZOR_ID, transFlag)},
    {"transType", Kind::Int, offsetof(ZOR_ID, transType)},
    {"msgContentBuf", Kind::Handle, offsetof(ZOR_ID, msgContentBuf)},
    {"topic", Kind::Handle, offsetof(ZOR_ID, topic)},
    {"jmsproperty", Kind::Handle, offsetof(ZOR_ID, jmsproperty)},
};
constexpr Record kZorId{"ZorId", "", kZorIdFields};

// msgContent has no row: ContentIn and ContentOut move it, since its size depends on msgLen.
constexpr Field kMsgInfoFields[] = {
    {"versionId", Kind::Raw, offsetof(ZORMSG_INFO, VersionId), sizeof(ZORMSG_INFO::VersionId)},
    {"msgType", Kind::IntByte, offsetof(ZORMSG_INFO, MsgType)},
    {"msgName", Kind::Text, offsetof(ZORMSG_INFO, MsgName), sizeof(ZORMSG_INFO::MsgName)},
    {"usrContext", Kind::Text, offsetof(ZORMSG_INFO, UsrContext), sizeof(ZORMSG_INFO::UsrContext)},
    {"removeFileFlag", Kind::Bool, offsetof(ZORMSG_INFO, RemoveFileFlag)},
    {"compressFlag", Kind::Bool, offsetof(ZORMSG_INFO, CompressFlag)},
    {"cryptFlag", Kind::Bool, offsetof(ZORMSG_INFO, CryptFlag)},
    {"priorNo", Kind::IntByte, offsetof(ZORMSG_INFO, PriorNo)},
    {"queName", Kind::Text, offsetof(ZORMSG_INFO, QueName), sizeof(ZORMSG_INFO::QueName)},
    {"expiry", Kind::Int, offsetof(ZORMSG_INFO, Expiry)},
    {"msgLen", Kind::Int, offsetof(ZORMSG_INFO, MsgLen)},
    {"reportType", Kind::Int, offsetof(ZORMSG_INFO, ReportType)},
    {"reportQName", Kind::Text, offsetof(ZORMSG_INFO, ReportQName), sizeof(ZORMSG_INFO::ReportQName)},
    {"corrMsgId", Kind::MsgId, offsetof(ZORMSG_INFO, CorrMsgId)},
    {"logFlag", Kind::IntByte, offsetof(ZORMSG_INFO, LogFlag)},
    {"priority", Kind::IntByte, offsetof(ZORMSG_INFO, Priority)},
    {"orgMsgLen", Kind::Int, offsetof(ZORMSG_INFO, OrgMsgLen)},
    {"srcNode", Kind::Text, offsetof(ZORMSG_INFO, SrcNode), sizeof(ZORMSG_INFO::SrcNode)},
    {"msgId", Kind::MsgId, offsetof(ZORMSG_INFO, MsgId)},
    {"bigPktFlag", Kind::ShortByte, offsetof(ZORMSG_INFO, BigPktFlag)},
};
constexpr Record kMsgInfo{"ZorMsgInfo", " ", kMsgInfoFields};

constexpr Field kEventFields[] = {
    {"style", Kind::Int, offsetof(ZOREVENT_INFO, style)},
    {"evTime", Kind::Int, offsetof(ZOREVENT_INFO, evTime)},
    {"evFlag", Kind::Text, offsetof(ZOREVENT_INFO, evFlag), sizeof(ZOREVENT_INFO::evFlag)},
    {"reason", Kind::Text, offsetof(ZOREVENT_INFO, reason), sizeof(ZOREVENT_INFO::reason)},
};
constexpr Record kEvent{"EventInfo", "", kEventFields};

constexpr Field kPsFields[] = {
    {"topicName", Kind::Text, offsetof(ZORPS_INFO, TopicName), sizeof(ZORPS_INFO::TopicName)},
    {"persistFlag", Kind::IntByte, offsetof(ZORPS_INFO, persistFlag)},
    {"pubFlag", Kind::IntByte, offsetof(ZORPS_INFO, pubFlag)},
    {"delFlag", Kind::IntByte, offsetof(ZORPS_INFO, delFlag)},
};
constexpr Record kPs{"ZorPSInfo", " ", kPsFields};

template <class T>
T Load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class T>
void Store(char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// On null the JVM has an error pending, so the callers return at once without touching further
// fields.
jfieldID FieldId(const JniCall& call, jclass type, const Record& record, const Field& field) {
    const jfieldID found = call.env()->GetFieldID(type, field.name, Signature(field.kind));
    if (found == nullptr) call.Fail("cannot get field id of %s.%s%s", record.label, field.name, record.suffix);
    return found;
}

// Declared early because a MsgId field makes ReadField and WriteField call back into the walk. The
// nesting ends after one level, as kMsgIdFields holds no MsgId row.
bool ReadRecord(const JniCall& call, jobject object, const Record& record, char* base);
bool WriteRecord(const JniCall& call, const char* base, const Record& record, jobject object);

bool ReadField(const JniCall& call, jobject object, jfieldID fid, const Field& field, char* at) {
    JNIEnv* env = call.env();
    switch (field.kind) {
    case Kind::Int: Store<std::int32_t>(at, env->GetIntField(object, fid)); return true;
    // Keeps the low 8 bits: 200 is stored as 0xC8, and WriteField would return it as -56.
    case Kind::IntByte: *at = static_cast<char>(env->GetIntField(object, fid)); return true;
    case Kind::Bool: *at = env->GetBooleanField(object, fid) ? 1 : 0; return true;
    case Kind::ShortByte: *at = static_cast<char>(env->GetShortField(object, fid)); return true;
    // Java has no unsigned short, so the bit pattern is kept: -1 becomes 65535 here and -1 again
    // in WriteField.
    case Kind::Short: Store<std::uint16_t>(at, static_cast<std::uint16_t>(env->GetShortField(object, fid))); return true;
    case Kind::MsgId: {
        const LocalRef<jobject> inner(env, env->GetObjectField(object, fid));
        // A null inner object is no error; its C bytes stay zero.
        return !inner || ReadRecord(call, inner.get(), kMsgId, at);
    }
    default: break;
    }
    const LocalRef<jbyteArray> array(env, static_cast<jbyteArray>(env->GetObjectField(object, fid)));
    const std::vector<char> bytes = call.Bytes(array.get());
    // Text leaves the last byte alone, and that byte is zero because Read cleared the record: a
    // size of 8 takes up to 7 bytes. Raw may fill all 8, and Handle takes at most 4. A shorter or
    // null array leaves the rest zero.
    const std::size_t room = field.kind == Kind::Text ? field.size - 1 : field.kind == Kind::Raw ? field.size : 4;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), std::min(bytes.size(), room));
    return true;
}

bool WriteField(const JniCall& call, const Record& record, const Field& field, const char* at, jobject object,
                jfieldID fid) {
    JNIEnv* env = call.env();
    switch (field.kind) {
    case Kind::Int: env->SetIntField(object, fid, Load<std::int32_t>(at)); return true;
    // The cast makes the result the same whether plain char is signed or not: 0xFF becomes -1, not
    // 255.
    case Kind::IntByte: env->SetIntField(object, fid, static_cast<signed char>(*at)); return true;
    case Kind::Bool: env->SetBooleanField(object, fid, *at != 0 ? JNI_TRUE : JNI_FALSE); return true;
    case Kind::ShortByte: env->SetShortField(object, fid, static_cast<signed char>(*at)); return true;
    case Kind::Short: env->SetShortField(object, fid, static_cast<jshort>(Load<std::uint16_t>(at))); return true;
    case Kind::MsgId: {
        const LocalRef<jobject> inner(env, env->GetObjectField(object, fid));
        // Without an inner object to fill, the id is dropped; none is created.
        return !inner || WriteRecord(call, at, kMsgId, inner.get());
    }
    case Kind::Handle: {
        const LocalRef<jbyteArray> array(env, static_cast<jbyteArray>(env->GetObjectField(object, fid)));
        // The bytes go into the array Java already holds, so other references to it see them too.
        // A null array is skipped, and one shorter than 4 takes what fits.
        call.Overwrite(array.get(), std::span<const char>(at, 4));
        return true;
    }
    default: break;
    }
    // Raw may have no terminator, so the scan is bounded by size. Bytes from the first zero on do
    // not reach Java, and a field that starts with zero gives an empty array, not null.
    const std::span<const char> text(at, strnlen(at, field.size));
    const LocalRef<jbyteArray> array(env, call.NewBytes(text));
    if (!array) {
        call.Fail("cannot create a java byte array fo %s.%s", record.label, field.name);
        return false;
    }
    env->SetObjectField(object, fid, array.get());
    return true;
}

bool ReadRecord(const JniCall& call, jobject object, const Record& record, char* base) {
    const LocalRef<jclass> type(call.env(), call.env()->GetObjectClass(object));
    for (const Field& field : record.fields) {
        const jfieldID fid = FieldId(call, type.get(), record, field);
        // A false result can leave the record half filled, so callers must not pass it on to the
        // API.
        if (fid == nullptr || !ReadField(call, object, fid, field, base + field.offset)) return false;
    }
    return true;
}

bool WriteRecord(const JniCall& call, const char* base, const Record& record, jobject object) {
    const LocalRef<jclass> type(call.env(), call.env()->GetObjectClass(object));
    for (const Field& field : record.fields) {
        const jfieldID fid = FieldId(call, type.get(), record, field);
        // Fields written before a failure keep their new values in the Java object; nothing is
        // rolled back.
        if (fid == nullptr || !WriteField(call, record, field, base + field.offset, object, fid)) return false;
    }
    return true;
}

// Zeroing comes before the walk because null arrays, null inner objects and short texts leave some
// of their bytes unwritten.
template <class C>
bool Read(const JniCall& call, jobject object, const Record& record, C* out) {
    *out = C{};
    return ReadRecord(call, object, record, reinterpret_cast<char*>(out));
}

template <class C>
bool Write(const JniCall& call, const C& in, const Record& record, jobject object) {
    return WriteRecord(call, reinterpret_cast<const char*>(&in), record, object);
}

}  // namespace

// The pointer's type alone picks the table. The object's class is not compared with it, so an
// object of another class fails at the first field it lacks.
bool ToC(const JniCall& call, jobject zorId, ZOR_ID* id) { return Read(call, zorId, kZorId, id); }
bool ToC(const JniCall& call, jobject msgInfo, ZORMSG_INFO* info) { return Read(call, msgInfo, kMsgInfo, info); }
bool ToC(const JniCall& call, jobject eventInfo, ZOREVENT_INFO* event) { return Read(call, eventInfo, kEvent, event); }
bool ToC(const JniCall& call, jobject psInfo, ZORPS_INFO* ps) { return Read(call, psInfo, kPs, ps); }

bool ToJava(const JniCall& call, const ZOR_ID& id, jobject zorId) { return Write(call, id, kZorId, zorId); }
bool ToJava(const JniCall& call, const ZORMSG_INFO& info, jobject msgInfo) { return Write(call, info, kMsgInfo, msgInfo); }
bool ToJava(const JniCall& call, const ZOREVENT_INFO& event, jobject eventInfo) {
    return Write(call, event, kEvent, eventInfo);
}
bool ToJava(const JniCall& call, const ZORPS_INFO& ps, jobject psInfo) { return Write(call, ps, kPs, psInfo); }

}  // namespace jzor
