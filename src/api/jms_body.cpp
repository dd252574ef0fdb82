// zor_buftojms and zor_jmstobuf: a buffer wrapped into a JMS message body
// (header, properties, payload) and unwrapped again. A payload flagged with
// CompressFlag or CryptFlag 4 is compressed and encrypted under the JMS
// body key inside the body.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "api/api_errors.h"
#include "api/api_log.h"
#include "api/big_packet.h"
#include "api/compress.h"
#include "api/content.h"
#include "api/jms_codec.h"
#include "api/jms_key.h"
#include "api/jms_parse.h"
#include "api/jms_props.h"
#include "api/registration.h"
#include "crypt/zorcrypt.h"
#include "node/layout.h"
#include "node/msgid_text.h"

namespace {

constexpr char kJmsFlag = 4;  // CompressFlag or CryptFlag: processed inside the body
constexpr std::uint8_t kDefaultJmsType = 5;
constexpr const char* kTempNode = "node_temp";
constexpr const char* kMaker = "Dravonic";
constexpr std::size_t kMsgIdChars = 24;
constexpr int kPayloadRoom = 20;

// Bounded by the field's size, so a field filled to its last byte without a terminator is read
// correctly.
std::string Field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// Fields 1 to 15 of the body.
void WriteHeader(JmsWriter& out, const ZORMSG_INFO& info, int type) {
    // A type outside 1 to 5 is written as 5. The order and widths of the writes below are the
    // body's format, so none can be moved or dropped alone.
    out.U8(type >= 1 && type <= 5 ? static_cast<std::uint8_t>(type) : kDefaultJmsType);
    out.JavaString(kTempNode, 20);
    out.JavaString(Field(info.QueName, sizeof info.QueName), 40);
    out.I32(0);
    out.I32(info.LogFlag != 0 ? 2 : 1);
    // Widened through an unsigned type, so the upper half is zero: an Expiry of -1 is written as
    // 4294967295.
    out.I64(static_cast<std::uint32_t>(info.Expiry));
    out.I32(info.PriorNo);
    out.JavaString(MsgIdToStr(info.MsgId), kMsgIdChars);
    out.I64(static_cast<std::uint32_t>(std::time(nullptr)));
    out.JavaString(MsgIdToStr(info.CorrMsgId), 34);
    out.JavaString(kTempNode, 20);
    out.JavaString(Field(info.ReportQName, sizeof info.ReportQName), 40);
    out.I32(0);
    out.JavaString(kMaker, 256);
    out.U8(0);
}

// Compresses and encrypts the payload as its flags ask; the flags follow
// (compression that does not shrink is dropped). 0 or -1 with the error set.
int SealPayload(ZOR_ID* id, ZORMSG_INFO* info, std::vector<char>& payload) {
    const int length = static_cast<int>(payload.size());
    // The codec calls take int lengths, so the payload plus its extra room must still fit one.
    if (static_cast<long long>(length) + kPayloadRoom > INT_MAX)
        return ApiFail(id, kZorErrArg, "zor_buftojms:bufLen=%d is illegall!", length);
    std::vector<char> out;
    try {
        // The extra room lets the encrypted form be longer than its input. The same buffer serves
        // both steps, each result being copied back into payload.
        out.resize(payload.size() + kPayloadRoom);
    } catch (const std::bad_alloc&) {
        return ApiFail(id, kZorErrMemory, "zor_buftojms:malloc fail!");
    }
    // Compression comes before encryption, and OpenPayload undoes them in the opposite order.
    if (info->CompressFlag == kJmsFlag) {
        int packed = length;
        const int result = ZORCompPkt(payload.data(), length, out.data(), &packed);
        if (result < 0)
            return ApiFail(id, kZorErrCompress, "zor_buftojms:ZORCompPkt fail,ret=%d,msgLen=%d,outLen=%d!", result,
                           length, packed);
        // A positive result means nothing was gained: payload stays as it was and the flag is
        // cleared, so that the body does not claim compression.
        if (result == 0)
            payload.assign(out.begin(), out.begin() + packed);
        else
            info->CompressFlag = 0;
    }
    if (info->CryptFlag == kJmsFlag) {
        // Goes in as the room in out and comes back as the encrypted length.
        int sealed = static_cast<int>(out.size());
        const int result = CommEncryptData(JmsBodyKey().c_str(), payload.data(), static_cast<int>(payload.size()),
                                           out.data(), &sealed);
        if (result < 0)
            return ApiFail(id, kZorErrEncrypt, "zor_buftojms:CommEncryptData fail,ret=%d,msgLen=%d,outLen=%d!",
                           result, static_cast<int>(payload.size()), sealed);
        payload.assign(out.begin(), out.begin() + sealed);
    }
    return 0;
}

// Undoes SealPayload into out (capacity from the larger of the declared and
// the carried length). 0 or -1 with the error set.
int OpenPayload(ZOR_ID* id, const ZORMSG_INFO& info, std::span<const char> sealed, std::vector<char>& out) {
    if (info.OrgMsgLen < 0)
        return ApiFail(id, kZorErrArg, "zor_jmstobuf:bufLen=%d is illegall!", info.OrgMsgLen);
    // Takes the larger length because either can win: 1000 original bytes packed to 300 need 1020,
    // while an encrypted 1016 bytes of the same message need 1036.
    const std::size_t capacity = std::max<std::size_t>(static_cast<std::size_t>(info.OrgMsgLen), sealed.size()) +
                                 kPayloadRoom;
    // Each step reads work and writes out, then copies its result back to work, so the steps run
    // alike whether one or both flags are set.
    std::vector<char> work(sealed.begin(), sealed.end());
    try {
        out.resize(capacity);
    } catch (const std::bad_alloc&) {
        return ApiFail(id, kZorErrMemory, "zor_jmstobuf:malloc fail!");
    }
    int length = static_cast<int>(work.size());
    if (info.CryptFlag == kJmsFlag) {
        int opened = static_cast<int>(capacity);
        const int result = CommDecryptData(JmsBodyKey().c_str(), work.data(), length, out.data(), &opened);
        // Decrypted data longer than its input is refused, and so is a failed call, before opened
        // is used as a range.
        if (result < 0 || opened > length)
            return ApiFail(id, kZorErrDecrypt, "zor_jmstobuf:CommDecryptData fail,ret=%d,msgLen=%d,outLen=%d!",
                           result, length, opened);
        work.assign(out.begin(), out.begin() + opened);
        length = opened;
    }
    if (info.CompressFlag == kJmsFlag) {
        // SealPayload keeps compression only when it shrinks the data, so a packed form longer
        // than the original cannot be a valid one.
        if (length > info.OrgMsgLen)
            return ApiFail(id, kZorErrDecompress, "zor_jmstobuf:decompress fail,length=%d,orgMsgLen=%d", length,
                           info.OrgMsgLen);
        int unpacked = info.OrgMsgLen;
        const int result = ZORDeCompPkt(work.data(), length, out.data(), &unpacked);
        // The upper bound keeps the copy below inside out. A result shorter than OrgMsgLen is
        // accepted, and the caller takes its length from the vector.
        if (result != 0 || unpacked < 0 || unpacked > info.OrgMsgLen)
            return ApiFail(id, kZorErrDecompress, "zor_jmstobuf:ZORDeCompPkt fail,ret=%d,msgLen=%d,outLen=%d!",
                           result, length, unpacked);
        work.assign(out.begin(), out.begin() + unpacked);
    }
    out = std::move(work);
    return 0;
}

// A property is its name, a type byte and a value whose width depends on the type: one byte of 0
// or 1 for 'B', otherwise a 32-bit integer.
void WriteProperty(JmsWriter& out, const char* name, char type, std::int32_t value) {
    out.JavaString(name, 256);
    out.U8(static_cast<std::uint8_t>(type));
    if (type == 'B')
        out.U8(value != 0 ? 1 : 0);
    else
        out.I32(value);
}

int ShortBody(ZOR_ID* id, int size) {
    return ApiFail(id, kZorErrJmsLength, "zor_jmstobuf: message header's length is not enough; size=%d", size);
}

}  // namespace

// Builds the whole body in its own memory, then moves it to the login's content buffer. On success
// MsgLen is the length of the whole body and OrgMsgLen that of the data before sealing. OrgMsgLen
// and the flags may already have changed when a later step fails, while *out is set only on
// success.
extern "C" int zor_buftojms(ZOR_ID* id, ZORMSG_INFO* info, const char* data, char** out, int type) {
    if (id == nullptr) return -1;
    if (CheckCallLogin(id, "zor_buftojms") != 0) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_buftojms:pUsrMsg is NULL!");
    if (out == nullptr) return ApiFail(id, kZorErrArg, "zor_buftojms:out is NULL!");
    if (info->MsgType != BUF_MSG)
        return ApiFail(id, kZorErrArg, "zor_buftojms: Only BUF_MSG can be supported in JMS!");
    if (info->MsgLen < 0) return ApiFail(id, kZorErrMsgLen, "zor_buftojms: MsgLen < 0!");
    // Flag value 1 is refused for both; only 4 is processed inside the body.
    if (info->CompressFlag == 1 || info->CryptFlag == 1)
        return ApiFail(id, kZorErrArg, "zor_buftojms: Compression or Encryption is not supported in JMS!");
    if (info->MsgLen > 0 && data == nullptr) return ApiFail(id, kZorErrArg, "zor_buftojms:data is NULL!");
    // An empty payload has nothing to seal, and data may be null then.
    if (info->MsgLen == 0) info->CompressFlag = info->CryptFlag = 0;

    JmsWriter body;
    WriteHeader(body, *info, type);
    // Recorded before sealing changes the size; JMS_ZOR_SRC_SIZE carries it, and OpenPayload needs
    // it as the limit for unpacking.
    info->OrgMsgLen = info->MsgLen;
    std::vector<char> payload(data, data + info->MsgLen);
    const bool compress = info->CompressFlag == kJmsFlag;
    const bool encrypt = info->CryptFlag == kJmsFlag;
    if ((compress || encrypt) && SealPayload(id, info, payload) != 0) return -1;
    // Read again because SealPayload may have cleared the flag. CryptFlag is not changed there, so
    // encrypt still holds.
    const bool compressed = info->CompressFlag == kJmsFlag;
    // The property count must match the writes below: both flags give 3, one gives 2 with its size
    // property, none gives 0.
    body.I32((compressed ? 1 : 0) + (encrypt ? 1 : 0) + (compressed || encrypt ? 1 : 0));
    if (compressed) WriteProperty(body, "JMS_ZOR_Compressed", 'B', 1);
    if (encrypt) WriteProperty(body, "JMS_ZOR_Encrypted", 'B', 1);
    if (compressed || encrypt) WriteProperty(body, "JMS_ZOR_SRC_SIZE", 'I', info->OrgMsgLen);
    body.I32(static_cast<std::int32_t>(payload.size()));
    body.Bytes(payload);

    const std::vector<char>& bytes = body.bytes();
    // Taken only after payload and body hold their own copies, since data may lie in the content
    // buffer this replaces.
    char* content = NewMsgContent(id, bytes.size());
    if (content == nullptr) return ApiFail(id, kZorErrMemory, "Fail to DoJMSProcess: no enough memory!");
    std::memcpy(content, bytes.data(), bytes.size());
    *out = content;
    info->MsgLen = static_cast<int32_t>(bytes.size());
    return 0;
}

// Accepts a body in memory or in a file named by *inout, and leaves header and opened payload
// together in the content buffer. Whether to decrypt or unpack is decided by the flags and
// OrgMsgLen in info, not by the properties in the body, so the caller must pass them as received.
extern "C" int zor_jmstobuf(ZOR_ID* id, ZORMSG_INFO* info, char** inout) {
    if (id == nullptr) return -1;
    if (info == nullptr) return ApiFail(id, kZorErrArg, "zor_jmstobuf: pUsrMsg is NULL!");
    if (inout == nullptr || *inout == nullptr) return ApiFail(id, kZorErrArg, "zor_jmstobuf: msgcontent is NULL!");
    if (CheckCallLogin(id, "zor_jmstobuf") != 0) return -1;
    if (info->MsgType == FILE_MSG) {
        // Looks one byte past the limit, enough to tell a name that just fits from one that is too
        // long without scanning further.
        if (strnlen(*inout, kFilePathSize + 1) > kFilePathSize)
            return ApiFail(id, kZorErrFileName, "zor_jmstobuf: File name is too long");
        // Kept because ReadBigPkt is handed inout and may change it, while the error text still
        // needs the name.
        const std::string name(*inout);
        if (ReadBigPkt(id, info, inout) != 0)
            return ApiFail(id, kZorErrReadFile, "zor_jmstobuf: fail to read temporary JMS file[%s]", name.c_str());
    } else if (info->MsgType != BUF_MSG) {
        return ApiFail(id, kZorErrMsgType, "zor_jmstobuf: MsgType is not matching[FILE_MSG/BUF_MSG]");
    }
    // Checked after the file branch, since ReadBigPkt is given info as well; the copy below relies
    // on a positive length.
    if (info->MsgLen <= 0) return ShortBody(id, info->MsgLen);

    // Copied first: the body may lie in the content buffer that is replaced.
    const std::vector<char> received(*inout, *inout + info->MsgLen);
    JmsParsed parsed;
    switch (ParseJmsBody(received, &parsed)) {
        case JmsParse::Ok: break;
        case JmsParse::Short: return ShortBody(id, info->MsgLen);
        case JmsParse::BadMsgId:
            return ApiFail(id, kZorErrJmsLength, "zor_jmstobuf: MSGID from client's length doesn't equals(%d)",
                           static_cast<int>(kMsgIdChars));
    }
    // Properties of an earlier message go first, so they cannot be mistaken for this one's.
    DropJmsProps(id);
    if (KeepJmsProps(id, parsed.props) != 0) return -1;
    const std::span<const char> sealed = parsed.payload;
    const std::size_t headerSize = parsed.headerSize;

    // Starts as the carried bytes, which are the result when neither flag is 4; otherwise
    // OpenPayload replaces them.
    std::vector<char> payload(sealed.begin(), sealed.end());
    if ((info->CompressFlag == kJmsFlag || info->CryptFlag == kJmsFlag) &&
        OpenPayload(id, *info, sealed, payload) != 0)
        return -1;
    // The header stays in front of the payload. With a header of 300 bytes and a payload of 1000,
    // the buffer takes 1300, *inout points at byte 300 and MsgLen becomes 1000.
    char* content = NewMsgContent(id, headerSize + payload.size());
    if (content == nullptr) return ApiFail(id, kZorErrMemory, "zor_jmstobuf: malloc fail!");
    std::memcpy(content, received.data(), headerSize);
    if (!payload.empty()) std::memcpy(content + headerSize, payload.data(), payload.size());
    *inout = content + headerSize;
    info->MsgLen = static_cast<int32_t>(payload.size());
    return 0;
}
