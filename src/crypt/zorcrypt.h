// zorcrypt: RC5 encryption of message bodies and files under a key text
// (a queue name or a message's body key). The ciphertext format is shared
// with programs outside the node, which decrypt it with the same key text.
//
// Every call is reentrant: the key table is derived from the key text on
// each call and nothing is kept between calls. Results are negative on
// failure; callers test for a negative value only.
#pragma once

extern "C" {

// Output buffer contract of the buffer calls: output must hold
// inputLength + kCryptPadRoom bytes. The library cannot see the size of the
// caller's buffer, so every caller checks it before the call.
//
// Encrypts input into output. Returns the ciphertext length (inputLength
// rounded down to a multiple of 8, plus 8), also stored in *outputLength;
// -1 (and *outputLength -1 when it can be stored) for a null argument or an
// inputLength below 0 or above kCryptMaxInput.
int CommEncryptData(const char* keyText, const void* input, int inputLength, void* output, int* outputLength);

// Decrypts input into output. Returns the plaintext length, also stored in
// *outputLength; -1 (and -1) for a null argument, a length out of range, or
// a ciphertext that does not decrypt under this key text (not a whole
// number of blocks, or bad padding: a wrong key or damaged data).
int CommDecryptData(const char* keyText, const void* input, int inputLength, void* output, int* outputLength);

// Writes the encrypted copy of the file at path to path + ".crp" (mode 0660,
// less the umask) and leaves the file itself as it was. Returns 0 or more
// (the length of the last write); kCryptFileExists when path + ".crp"
// already exists (it is never overwritten); -1 for a null argument, a file
// that cannot be read and written, or a failed write (no ".crp" is left).
int zorEncryptFile(const char* keyText, const char* path);

// Decrypts the file at path in place. The plaintext goes to a temporary file
// in the same directory, which replaces the file only once it is complete
// and flushed, so a failure leaves the file as it was. Returns 0 or more
// (the length of the last write); -1 for a null argument, a file that
// cannot be read and written, a failed write, or a file that does not
// decrypt under this key text.
int zorDecryptFile(const char* keyText, const char* path);

}  // extern "C"

inline constexpr int kCryptPadRoom = 8;
inline constexpr int kCryptMaxInput = 0x7fffffff - kCryptPadRoom;
inline constexpr int kCryptFileExists = -100;
