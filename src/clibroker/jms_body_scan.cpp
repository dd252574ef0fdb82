/*
 * Walks a JMS body with a JmsReader, which is asked through ok() whether the reads so far stayed
 * within the data. ParseJmsProperties goes past the message id to the typed properties and turns
 * the known ones into fields of info and result bits. ReplaceJmsMsgId finds the same id field and
 * overwrites it in place, without changing the length of the body.
 */
#include "clibroker/jms_body_scan.h"

#include "api/jms_parse.h"
#include "clibroker/clilog.h"
#include "node/err_codes.h"

namespace {

constexpr std::size_t kMsgIdChars = 24;
constexpr std::size_t kCheckQueueMax = 40;

int Short(std::size_t size) {
    CliErrHere(kErrJmsShort);
    CliErrLog("ParseJmsProperties: message header's length is not enough; size=%d", static_cast<int>(size));
    return -1;
}

}  // namespace

int ParseJmsProperties(std::span<const char> body, ZORMSG_INFO* info, std::string* checkQueue,
                       const std::function<bool(std::string_view)>& queueExists) {
    // A missing body is logged but gives 0, the same result as a body without flags, so the caller
    // goes on.
    if (body.empty() || info == nullptr || info->MsgLen == 0) {
        CliErrHere(kErrJmsNoProps);
        CliErrLog("ParseJmsProperties:have no msgcontent");
        return 0;
    }
    JmsReader in(body);
    SkipToJmsMsgId(in);
    const std::string msgId = in.JavaString();
    if (!in.ok()) return Short(body.size());
    if (msgId.size() != kMsgIdChars) {
        CliErrHere(kErrJmsShort);
        CliErrLog("ParseJmsProperties: MSGID from client's length(%d) doesn't equals(%d)", static_cast<int>(msgId.size()),
                  static_cast<int>(kMsgIdChars));
        return -1;
    }
    const std::int32_t count = SkipToJmsProperties(in);
    int bits = 0;
    // The count comes from the body itself, so ok() also ends the loop when it promises more
    // properties than there are bytes. Fields of info are set as properties are met and stay set
    // if a later one fails.
    for (std::int32_t k = 0; k < count && in.ok(); ++k) {
        const std::string name = in.JavaString();
        const char type = static_cast<char>(in.U8());
        switch (type) {
            case 'B': {
                // The value is read whatever the name is, or the next property would start at the
                // wrong byte.
                const bool set = in.U8() == 1;
                if (set && name == "JMS_ZOR_Compressed") {
                    info->CompressFlag = 4;
                    bits |= kJmsCompressedBit;
                } else if (set && name == "JMS_ZOR_Encrypted") {
                    info->CryptFlag = 4;
                    bits |= kJmsEncryptedBit;
                }
                break;
            }
            case 'I': {
                const std::int32_t value = in.I32();
                if (name == "JMS_ZOR_SRC_SIZE") info->OrgMsgLen = value;
                break;
            }
            case 'S': {
                const std::string value = in.JavaString();
                // A string cut off by the end of the body must not be taken for a queue name.
                if (in.ok() && name == "JMS_ZOR_CheckQue") {
                    if (value.size() > kCheckQueueMax) {
                        CliErrHere(kErrQueName);
                        CliErrLog("checkQueName[%s] length over flow", value.c_str());
                        // Here *checkQueue is left as it was; for an unknown queue it already
                        // holds the name.
                        return kJmsNoCheckQueue;
                    }
                    *checkQueue = value;
                    if (!queueExists(value)) {
                        if (CliDbgHere()) CliDbgLog(3, kCliDbgBlob, "checkQueName[%s] fail, QueName doesn't exist.", value.c_str());
                        return kJmsNoCheckQueue;
                    }
                }
                break;
            }
            case 'b': in.Bytes(1); break;
            case 's': in.Bytes(2); break;
            case 'f': in.Bytes(4); break;
            case 'l':
            case 'd': in.Bytes(8); break;
            default: break;  // no value to skip
        }
    }
    // Four more bytes must follow the properties. Their value is dropped, but a body that ends
    // before them counts as short.
    in.I32();
    return in.ok() ? bits : Short(body.size());
}

int ReplaceJmsMsgId(std::span<char> head, std::string_view idText) {
    JmsReader in(head);
    SkipToJmsMsgId(in);
    // Taken before the length is read, so that at points to the length word and the copy below
    // replaces length and characters together.
    const std::size_t at = in.offset();
    const std::int32_t bytes = in.I32();
    if (!in.ok() || bytes < 0 || at + 4 + static_cast<std::size_t>(bytes) > head.size()) {
        CliErrHere(2161);
        CliErrLog("SessionAgent_UpdateJmsMsgId: receive message length is too short(len=%d)", static_cast<int>(head.size()));
        return -1;
    }
    // Each character takes two bytes, so a 24-character id needs a field of 48. Any other size
    // would move the bytes after it.
    if (static_cast<std::size_t>(bytes) != idText.size() * 2) {
        CliErrHere(2161);
        CliErrLog("SessionAgent_UpdateJmsMsgId: received message's messageid is not correct)");
        return -1;
    }
    JmsWriter out;
    out.JavaString(idText, idText.size());
    std::copy(out.bytes().begin(), out.bytes().end(), head.begin() + static_cast<std::ptrdiff_t>(at));
    return 0;
}
