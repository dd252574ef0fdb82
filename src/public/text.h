// Small text routines and the field readers of 'key = value # comment' lines.
//
// Blanks are the space and the tab. A stop character ends a value as the end
// of the text does (the parameter reader passes '#').
#pragma once

#include <cstdint>

extern "C" {

char* StrRFillChr(char* text, int width, char fill);
// Ends the text at ch among its first length characters, else at length; a
// shorter text without ch is left as it is (nothing is written past its end).
char* StrRCutChr(char* text, int length, char ch);
void xField(const void* source, void* destination, int n);
char* StrDelFrmFstSpace(char* text);
char* StrJumpSpace(const char* text);
char* CheckLineNull(const char* line);
// Trims blanks and newlines (not CRs) at both ends; the new length, -1 for null.
int zor_trim(char* text);
uint32_t xL(uint32_t value);
uint16_t xS(uint16_t value);
// Skips leading white space and n words with the white space after each.
char* JumpLoc(const char* text, int n);
// Replaces every delimiter-NAME-delimiter by the variable's value, in place.
// The caller's buffer holds kReplaceEnvBufSize bytes; a result that would not
// fit leaves the text unchanged and returns null.
char* ReplaceEnvInStr(char* text, char delimiter);
// 0 when name matches pattern ('?' one character, '*' the rest) in its first
// n characters, else -1. Both are fixed fields: past a NUL every character
// counts as zero and nothing further is read.
int StrMatch(const char* pattern, const char* name, int n);

// Field readers. Output fields hold maximum + 1 bytes: at most maximum
// characters and a NUL are written. The Def forms read the text after the
// first '=' and give -1 for a line without one (the value and string forms
// also leave an empty output then).

int BufGetValue(const char* text, char* output, int maximum, char stop);
int DefBufGetValue(const char* line, char* output, int maximum, char stop);
// The first non-blank after the first '=' (the end of the line when only
// blanks follow), or null when the line has no '='.
char* DefBufGetValueLoc(const char* line);
int BufGetString(const char* text, char* output, int maximum, char stop);
int DefBufGetString(const char* line, char* output, int maximum, char stop);
int BufGetChar(const char* text, char* output, char stop);
int DefBufGetChar(const char* line, char* output, char stop);
// Numbers read as atoi / "%x" read them, but a number out of range clamps
// (INT_MIN..INT_MAX, or 0..FFFFFFFF for hex) instead of overflowing.
int BufGetInt(const char* text, int* output, char stop);
int DefBufGetInt(const char* line, int* output, char stop);
int BufGetXInt(const char* text, int* output, char stop);
int DefBufGetXInt(const char* line, int* output, char stop);

}  // extern "C"

inline constexpr int kReplaceEnvBufSize = 4096;
