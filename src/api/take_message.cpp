/*
 * Turns a delivering answer into the reader's body. The steps run in a fixed order, copy out,
 * big-packet reload, message exit, restore, and each takes over the buffer the one before left in
 * *content.
 */
#include "api/take_message.h"

#include "api/big_packet.h"
#include "api/get_body.h"
#include "api/get_request.h"
#include "api/msg_exit.h"

int TakeMessage(ZOR_ID* id, const APP_QUE& answer, const MessageTake& take, ZORMSG_INFO* info, char** content,
                std::string* bigPkt) {
    int length = 0;
    char* buffer = TakeDelivery(id, answer, info, take.ps, take.call, &length);
    if (buffer == nullptr) return -1;
    *content = buffer;
    info->MsgLen = length;
    if (length <= 0) return 0;
    if (take.ps == nullptr) {
        if (info->MsgType == FILE_MSG && info->BigPktFlag == 1 && LoadBigPkt(id, info, content, bigPkt) != 0)
            return -1;
        if (GetMsgExit(id, info, content, take.marks) <= 0) return -1;
    }
    const char stored = info->CompressFlag;
    // RestoreBody sees 0 and so leaves the body compressed; the stored flag is put back even when
    // it fails.
    if (!take.uncompress) info->CompressFlag = 0;
    const int restored = RestoreBody(id, info, content, take.marks);
    info->CompressFlag = stored;
    return restored;
}
