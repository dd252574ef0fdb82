// The cipher's error reporter: an operation text and a reason text, printed
// to standard output and kept in a 4096-byte text buffer of the calling
// thread (the client broker encrypts from several threads at once).
#pragma once

#include <string_view>

inline constexpr int kOpDecryptFinal = 302;
inline constexpr int kReasonBadDecrypt = 1111;
inline constexpr int kReasonWrongFinalBlockLength = 1112;

inline constexpr int kCipherErrorTextSize = 4096;

void CipherError(int operation, int reason);

// The calling thread's kept texts, oldest first. The buffer starts over from
// its beginning when the next pair would not fit.
std::string_view CipherErrorText();
