// What every request and reply body of the client-broker protocol begins
// with, and how the codec reports a refusal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clibroker/agent.h"

// CallHead and the client types are the dispatch's (clibroker/agent.h).
using clibroker::CallHead;
using clibroker::kClientJms;
using clibroker::kClientThin;
inline constexpr std::size_t kCallHeadSize = 2;

namespace clibroker {
constexpr bool operator==(const CallHead& a, const CallHead& b) { return a.type == b.type && a.id == b.id; }
}  // namespace clibroker

// Codes of the broker's error log for codec refusals.
inline constexpr int kCodecErrTable = 2081;
inline constexpr int kCodecErrThin = 2082;
inline constexpr int kCodecErrNoRow = 2083;
inline constexpr int kCodecErrBlob = 2084;
inline constexpr int kCodecErrOverrun = 2085;
inline constexpr int kCodecErrCompose = 2087;
inline constexpr int kCodecErrJms = 2089;

// A refusal: the error-log code and its text. Every refusal closes the
// connection.
struct CodecError {
    int code = 0;
    std::string text;
};
