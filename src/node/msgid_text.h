// The text form of a message id, as JMS clients see it: "0x" and 8
// upper-case hexadecimal digits of time, then ",0x" and 4 digits of id,
// then ",0x" and 4 digits of the third field (24 characters).
#pragma once

#include <string>
#include <string_view>

#include "node/api_records.h"

inline constexpr std::size_t kMsgIdTextSize = 24;

std::string MsgIdToStr(const ZORMSG_ID& id);

// Three numbers separated by commas, each decimal or, when that reads as 0,
// hexadecimal (so the text of MsgIdToStr is taken back). 0, or -1 when a
// part is missing or not a number, time does not fit 32 bits, or id or the
// third field is above 65535; *id is unchanged then.
int ParseCorrMsgId(std::string_view text, ZORMSG_ID* id);
