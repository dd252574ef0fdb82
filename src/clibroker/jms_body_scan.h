// What the broker reads and changes in a JMS message body (a JmsMessageBody
// from a client or from a node's message) without unwrapping it: the
// properties that steer the session put, and the message-id field, which
// receivers see as the node's id.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "node/api_records.h"

inline constexpr int kJmsCompressedBit = 1;
inline constexpr int kJmsEncryptedBit = 2;
inline constexpr int kJmsNoCheckQueue = -2;

// Scans the body's header and properties: "JMS_ZOR_Compressed" and
// "JMS_ZOR_Encrypted" true set CompressFlag/CryptFlag to 4 (the session put
// then leaves the body alone) and their result bits, "JMS_ZOR_SRC_SIZE"
// sets OrgMsgLen, "JMS_ZOR_CheckQue" names a node queue that queueExists
// must know (else kJmsNoCheckQueue, the name in *checkQueue). The bits
// (0..3), or -1 for a body shorter than its fields (logged).
int ParseJmsProperties(std::span<const char> body, ZORMSG_INFO* info, std::string* checkQueue,
                       const std::function<bool(std::string_view)>& queueExists);

// Writes idText (24 characters) over the message-id field of a body whose
// first bytes are head. 0, or -1 (logged) when the field does not lie
// within head or has another size.
int ReplaceJmsMsgId(std::span<char> head, std::string_view idText);
