/*
 * Resolves queue names to positions by scanning a range of receive-queue rows through View(), and
 * splits a topic one level per call: the caller passes the returned pointer back in until it is
 * null.
 */
#include "kernel/rcvq/pubsub_names.h"

#include <cstddef>

#include "node/segments.h"
#include "public/text.h"

namespace {

constexpr int kNameMatchLen = 40;

// The first of count receive-queue rows from firstRow whose name, as a
// pattern, matches name: its position among them, or -1.
int MatchQueueRow(int firstRow, int count, const char* name) {
    const MsgShmView& msg = View().Msg;
    if (name == nullptr || msg.Head == nullptr || msg.RecvQueue == nullptr || firstRow < 0) return -1;
    for (int i = 0; i < count; ++i) {
        const int row = firstRow + i;
        // The range may reach past the rows in use, so the scan ends at RcvQueNum.
        if (row >= msg.Head->RcvQueNum) break;
        // The result counts from firstRow: with firstRow 10, a match in row 12 gives 2.
        if (StrMatch(msg.RecvQueue[row].QueRcvName, name, kNameMatchLen) == 0) return i;
    }
    return -1;
}

}  // namespace

int GetPubQueIdx(const char* name) {
    const ProcessView& view = View();
    return view.Msg.Head ? MatchQueueRow(view.PubQueRowBefore, view.Msg.Head->PubQueNum, name) : -1;
}

int GetSubQIdx(const char* name) {
    const ProcessView& view = View();
    return view.Msg.Head ? MatchQueueRow(view.SubQueRowBefore, view.Msg.Head->SubQueNum, name) : -1;
}

const char* GetNextSubTopic(const char* text, char (&component)[kTopicLevelSize], int* wildcard) {
    int wild = 0;
    std::size_t n = 0;
    if (text != nullptr) {
        // Stopping one short of the array's size leaves room for the terminator.
        for (; n < kTopicLevelSize - 1 && text[n] != '\0' && text[n] != '/'; ++n) {
            if (text[n] == '*' || text[n] == '?') wild = 1;
            component[n] = text[n];
        }
    }
    component[n] = '\0';
    if (wildcard != nullptr) *wildcard = wild;
    if (text == nullptr) return nullptr;
    // Only a '/' is skipped, so an over-long level continues in the next call without losing a
    // character. "a//b" leaves "/b", whose next component is empty.
    const char* rest = text[n] == '/' ? text + n + 1 : text + n;
    // A trailing '/' adds no empty level: "a/" ends just as "a" does.
    return *rest == '\0' ? nullptr : rest;
}
