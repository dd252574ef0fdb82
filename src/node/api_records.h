// The client API's public records that the kernel, the brokers and every
// node program share: the message attributes ZORMSG_INFO, the message id
// ZORMSG_ID and the publish/subscribe attributes ZORPS_INFO.
//
// These bytes travel at the head of every buffer chain, are stored with each
// message in shared memory and in the queue data files, and cross the node
// link, so the layouts are fixed to the byte. Little-endian; texts are
// NUL-terminated inside their fields. Every int32 sits on a multiple of 4, so
// the natural layout is the exact one and no packing is needed.
#pragma once

#include <cstddef>
#include <cstdint>

// MsgType values.
inline constexpr char BUF_MSG = 0;
inline constexpr char FILE_MSG = 1;
inline constexpr char EVENT_MSG = 2;

// A message id: slot and time base, a per-slot counter and the milliseconds
// of the time base (plus 1000 x the maker variant).
struct ZORMSG_ID {
    int32_t time;     // +0 seconds of the time base mod 100000 + slot x 100000
    uint16_t id;      // +4 per-slot counter 1..65535
    uint16_t rgsLoc;  // +6 milliseconds of the time base + 1000 x variant
};
static_assert(sizeof(ZORMSG_ID) == 8);
static_assert(offsetof(ZORMSG_ID, time) == 0 && offsetof(ZORMSG_ID, id) == 4 &&
              offsetof(ZORMSG_ID, rgsLoc) == 6);

// One message's attributes.
struct ZORMSG_INFO {
    char VersionId[4];              // +0   "630"
    char MsgType;                   // +4   BUF_MSG, FILE_MSG, EVENT_MSG
    char MsgName[49];               // +5
    char UsrContext[65];            // +54
    char RemoveFileFlag;            // +119
    char CompressFlag;              // +120
    char CryptFlag;                 // +121
    char PriorNo;                   // +122 1..10
    char QueName[41];               // +123
    int32_t Expiry;                 // +164 seconds; negative: no expiry
    int32_t MsgLen;                 // +168
    int32_t ReportType;             // +172
    char ReportQName[41];           // +176
    char Reserved217[3];            // +217
    ZORMSG_ID CorrMsgId;            // +220
    char LogFlag;                   // +228
    char Priority;                  // +229
    char Reserved230[2];            // +230
    int32_t OrgMsgLen;              // +232
    char SrcNode[21];               // +236
    char MsgSize[32];               // +257 decimal text, node link block 0 only
    char Reserved289[3];            // +289
    ZORMSG_ID MsgId;                // +292
    char BigPktFlag;                // +300
    char Reserved301[3];            // +301
    int32_t FuncFlag;               // +304
};
inline constexpr int kZorMsgInfoSize = 308;
static_assert(sizeof(ZORMSG_INFO) == kZorMsgInfoSize);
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

// Publish/subscribe attributes; they follow ZORMSG_INFO in a chain's first
// unit.
struct ZORPS_INFO {
    char TopicName[257];            // +0
    char persistFlag;               // +257
    char pubFlag;                   // +258
    char delFlag;                   // +259
    int32_t QueryTime;              // +260
    int32_t TxSlot;                 // +264
};
inline constexpr int kZorPsInfoSize = 268;
static_assert(sizeof(ZORPS_INFO) == kZorPsInfoSize);
static_assert(offsetof(ZORPS_INFO, TopicName) == 0 && offsetof(ZORPS_INFO, persistFlag) == 257 &&
              offsetof(ZORPS_INFO, pubFlag) == 258 && offsetof(ZORPS_INFO, delFlag) == 259 &&
              offsetof(ZORPS_INFO, QueryTime) == 260 && offsetof(ZORPS_INFO, TxSlot) == 264);
