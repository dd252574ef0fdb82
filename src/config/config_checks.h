// Consistency checks, lookups and sorts of the node configuration.
//
// The check routines are called by the parameter-file engine at the moments
// the KeshUser schema names; each works on the record being read through its
// record type's current index (seq in the messages), returns 0 to accept and
// -1 to reject, and logs a rejection with error number 1501.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kConfigCheckError = 1501;
inline constexpr std::int32_t kMaxQueSndMsgNum = 10000;

// Set when events are configured (or the configuration came from the binary
// file) and no receive queue is named "EVENT": the start command adds it.
inline bool EventQueueMissing = false;

// --- shared lookups ---------------------------------------------------------

// 0 when the name is empty or an ASCII letter, "?" or "*" followed by ASCII
// letters, digits, "*", ".", "?" and "_"; -1 otherwise.
std::int32_t IsValidName(const char* name);
// Index of the up-node / down-node of that name; -1 when none.
std::int32_t FindUpNode(const char* name);
std::int32_t FindDnNode(const char* name);
// Index of the first route whose DestName pattern matches the name; -1.
std::int32_t FindRoute(const char* name);
// Clears a 17-byte password field that holds exactly "NULL".
void ClearNullPassword(char* password);

// Keyword lists ('|'-separated, whole and case-sensitive). On failure Bad is
// the first unknown piece; Missing says "TransSec" or "APISec" came without
// "NetSec".
struct KeywordListResult {
    bool Ok = false;
    std::int32_t Bits = 0;
    std::string Bad;
    bool Missing = false;
};
KeywordListResult ParseSystemEventList(std::string_view text);
KeywordListResult ParseSecurityExitList(std::string_view text);

// The file name form of a send queue's name ("*" and "?" become "_").
std::string SendQueueFileName(std::string_view name);

// --- section checks ---------------------------------------------------------
std::int32_t CheckRecordNumLimits();
std::int32_t BeginSelfNode();
std::int32_t CheckSelfNode();
std::int32_t SortUpNodes();
std::int32_t SortDnNodes();
std::int32_t SortPrograms();
std::int32_t OrderSendQueues();
std::int32_t CheckRecvQueues();
std::int32_t SortPubQueues();
std::int32_t SortSubQueues();
std::int32_t CfgNoCheck();

// --- record checks ----------------------------------------------------------
std::int32_t CheckUpNodeTimes();
std::int32_t CheckDnNodePassword();
std::int32_t CheckProgramRecord();
std::int32_t AttachPriorRecord();

// --- field checks -----------------------------------------------------------
std::int32_t SystemEvent();
std::int32_t SecurityExitFlag();
std::int32_t CheckUpName();
std::int32_t CheckDownName();
std::int32_t CheckRouteRecord();
std::int32_t CheckQueSndName();
std::int32_t CheckQueDestNode();
std::int32_t CheckQueRcvName();
std::int32_t CheckQueSndMsgNum();
std::int32_t CheckQuePrgNo();
// Receive, publish and subscription queue names become file names too.
std::int32_t CheckRcvQueName();
std::int32_t CheckPubQueName();
std::int32_t CheckSubQueName();

// --- sorts ------------------------------------------------------------------
// 0 receive, 1 publish, 2 subscription queues.
void SortQueuesByName(int which);
// Moves the first send queue at index k or above whose QueDestNode equals
// the destination to index k.
void MoveSendQueueToDest(const char* destination, std::int32_t k);
