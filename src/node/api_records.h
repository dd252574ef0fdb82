// The client API's public records (public/zormsg.h, a C header) as the node
// programs use them: their sizes, and the offsets every chain, file and wire
// layout relies on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/zormsg.h"

// A change in the public header that resizes the record or moves one of these fields stops the
// build here, before programs could disagree about the layout.
static_assert(sizeof(ZORMSG_ID) == 8);
static_assert(offsetof(ZORMSG_ID, time) == 0 && offsetof(ZORMSG_ID, id) == 4 &&
              offsetof(ZORMSG_ID, rgsLoc) == 6);

inline constexpr int kZorMsgInfoSize = 308;
static_assert(sizeof(ZORMSG_INFO) == kZorMsgInfoSize);
// The offsets can be checked against each other: MsgId at 292 and BigPktFlag at 300 leave 8 bytes,
// the size of ZORMSG_ID. The Reserved fields at 217, 230, 289 and 301 lie in the gaps before 220,
// 232, 292 and 304, so the field after each starts on a multiple of 4. FuncFlag at 304 leaves 4
// bytes up to the size of 308.
static_assert(offsetof(ZORMSG_INFO, VersionId) == 0 && offsetof(ZORMSG_INFO, MsgType) == 4 &&
              offsetof(ZORMSG_INFO, MsgName) == 5 && offsetof(ZORMSG_INFO, UsrContext) == 54 &&
              offsetof(ZORMSG_INFO, RemoveFileFlag) == 119 &&
              offsetof(ZORMSG_INFO, CompressFlag) == 120 &&
              offsetof(ZORMSG_INFO, CryptFlag) == 121 && offsetof(ZORMSG_INFO, PriorNo) == 122 &&
              offsetof(ZORMSG_INFO, QueName) == 123 && offsetof(ZORMSG_INFO, Expiry) == 164 &&
              offsetof(ZORMSG_INFO, MsgLen) == 168 && offsetof(ZORMSG_INFO, ReportType) == 172 &&
              offsetof(ZORMSG_INFO, ReportQName) == 176 &&
              offsetof(ZORMSG_INFO, Reserved217) == 217 &&
              offsetof(ZORMSG_INFO, CorrMsgId) == 220 && offsetof(ZORMSG_INFO, LogFlag) == 228 &&
              offsetof(ZORMSG_INFO, Priority) == 229 &&
              offsetof(ZORMSG_INFO, Reserved230) == 230 &&
              offsetof(ZORMSG_INFO, OrgMsgLen) == 232 && offsetof(ZORMSG_INFO, SrcNode) == 236 &&
              offsetof(ZORMSG_INFO, MsgSize) == 257 &&
              offsetof(ZORMSG_INFO, Reserved289) == 289 && offsetof(ZORMSG_INFO, MsgId) == 292 &&
              offsetof(ZORMSG_INFO, BigPktFlag) == 300 &&
              offsetof(ZORMSG_INFO, Reserved301) == 301 && offsetof(ZORMSG_INFO, FuncFlag) == 304);

inline constexpr int kZorPsInfoSize = 268;
static_assert(sizeof(ZORPS_INFO) == kZorPsInfoSize);
// The three flags take bytes 257 to 259, which brings QueryTime to 260, a multiple of 4, with no
// gap. TxSlot at 264 leaves 4 bytes up to 268.
static_assert(offsetof(ZORPS_INFO, TopicName) == 0 && offsetof(ZORPS_INFO, persistFlag) == 257 &&
              offsetof(ZORPS_INFO, pubFlag) == 258 && offsetof(ZORPS_INFO, delFlag) == 259 &&
              offsetof(ZORPS_INFO, QueryTime) == 260 && offsetof(ZORPS_INFO, TxSlot) == 264);
static_assert(sizeof(ZOREVENT_INFO) == 144);
// From reason at 16 to the end of the record there are 144 - 16 = 128 bytes.
static_assert(offsetof(ZOREVENT_INFO, style) == 0 && offsetof(ZOREVENT_INFO, evTime) == 4 &&
              offsetof(ZOREVENT_INFO, evFlag) == 8 && offsetof(ZOREVENT_INFO, reason) == 16);
