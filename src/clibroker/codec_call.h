// What every request and reply body of the client-broker protocol begins
// with, and how the codec reports a refusal.
#pragma once

#include <cstdint>
#include <string>

// The first two bytes of every request and reply body: the call type, an
// ASCII letter, then the call id.
struct CallHead {
    char type = '\xFF';
    std::uint8_t id = 0xFF;
    friend bool operator==(const CallHead&, const CallHead&) = default;
};
inline constexpr std::size_t kCallHeadSize = 2;

// ClientType of a connection: JMS clients (types S, M, R, A, T) and thin
// clients (types C and P).
inline constexpr int kClientJms = 1;
inline constexpr int kClientThin = 3;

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
