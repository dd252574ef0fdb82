// Answers that found their queue (QIN or QAUX) full. A client waits for
// every answer while the kernel runs, so an answer lost there hangs its
// reader, or turns into a failure for something that was done. Such an
// answer is kept and written at the kernel's next tick instead. A reader is
// a queue and a record type; its answers go out in the order they were made,
// so an answer to a reader with kept answers is kept behind them.
#pragma once

#include <cstddef>

#include "node/bqs_records.h"

// The most answers kept at once: a login has one request out at a time, so
// this is far more than the node's logins need while a queue is full.
inline constexpr std::size_t kKeptAnswersMax = 256;

enum class AnswerWrite { Written, Kept, Lost };

// Writes answer (its mtype set) to the queue of handle, or keeps it when the
// queue is full or the reader has older kept answers. Lost when the write
// failed otherwise, or the store is full.
AnswerWrite WriteOrKeepAnswer(int handle, const APP_QUE& answer);
// Writes answer now and keeps nothing: for a caller that acts on an answer
// it could not write. False when the write failed or the reader has older
// kept answers, which must not be overtaken.
bool WriteAnswerNow(int handle, const APP_QUE& answer);

// The tick's step: writes the kept answers their queues take now, each
// reader's oldest first, and drops those whose reader is gone (its login
// row free or taken by another login, or its process ended).
void WriteKeptAnswers();
std::size_t KeptAnswerCount();
