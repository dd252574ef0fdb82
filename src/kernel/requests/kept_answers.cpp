#include "kernel/requests/kept_answers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "kernel/kernel_trace.h"
#include "kernel/requests/requests_alive.h"
#include "node/bqs.h"
#include "node/env.h"
#include "node/log.h"

namespace {

struct Reader {
    int handle;
    std::int32_t type;
    bool operator==(const Reader&) const = default;
};

struct Kept {
    Reader reader;
    APP_QUE answer;
    std::optional<RowLogin> login;  // the reader's login when it was kept
};

// Oldest first; a reader's answers keep their order in it.
std::vector<Kept>& Store() {
    static std::vector<Kept> kept;
    return kept;
}

Reader ReaderOf(int handle, const APP_QUE& answer) { return {handle, answer.mtype}; }

bool HasKept(const Reader& reader) {
    const std::vector<Kept>& kept = Store();
    return std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.reader == reader; });
}

enum class Write { Done, Full, Failed };

Write TryWrite(int handle, const APP_QUE& answer) {
    if (T_QueWrite(handle, &answer, sizeof answer) == 0) return Write::Done;
    return LastCode() == kBqsErrNoRecords ? Write::Full : Write::Failed;
}

// A reader whose row another login holds now, or whose process ended, reads
// no answer any more.
bool ReaderGone(const Kept& kept) {
    const std::optional<RowLogin> now = LoginOfRow(kept.answer.RgsLoc);
    if (!now.has_value()) return false;  // no row, or cannot tell: keep it
    return (kept.login.has_value() && *now != *kept.login) || LoginGone(kept.answer.RgsLoc, *now);
}

}  // namespace

AnswerWrite WriteOrKeepAnswer(int handle, const APP_QUE& answer) {
    const Reader reader = ReaderOf(handle, answer);
    const bool behind = HasKept(reader);
    if (!behind) {
        switch (TryWrite(handle, answer)) {
            case Write::Done:
                return AnswerWrite::Written;
            case Write::Failed:
                return AnswerWrite::Lost;
            case Write::Full:
                break;
        }
    }
    // A full store loses the answer, as every answer found full was lost
    // before there was a store: the bound keeps a reader that never reads
    // from taking the kernel's memory.
    std::vector<Kept>& kept = Store();
    if (kept.size() >= kKeptAnswersMax) return AnswerWrite::Lost;
    kept.push_back({reader, answer, LoginOfRow(answer.RgsLoc)});
    if (!behind)
        WriteSysLog("answer %d to slot %d (type %d) kept for the next tick: its queue is full.", answer.Command,
                    answer.RgsLoc, answer.mtype);
    return AnswerWrite::Kept;
}

bool WriteAnswerNow(int handle, const APP_QUE& answer) {
    return !HasKept(ReaderOf(handle, answer)) && TryWrite(handle, answer) == Write::Done;
}

void WriteKeptAnswers() {
    std::vector<Kept>& kept = Store();
    if (kept.empty()) return;
    std::vector<Kept> left;
    std::vector<Reader> waiting;  // readers whose older answer stays: theirs wait behind it
    for (const Kept& k : kept) {
        if (ReaderGone(k)) {
            ErrHere(7);
            WriteSysLog("answer %d to slot %d (type %d) dropped: its reader is gone.", k.answer.Command,
                        k.answer.RgsLoc, k.answer.mtype);
            continue;
        }
        if (std::find(waiting.begin(), waiting.end(), k.reader) == waiting.end() &&
            TryWrite(k.reader.handle, k.answer) == Write::Done)
            continue;
        waiting.push_back(k.reader);
        left.push_back(k);
    }
    kept = std::move(left);
}

std::size_t KeptAnswerCount() { return Store().size(); }
