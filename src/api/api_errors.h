// Error numbers of the client API (zorerrno of a login; texts in
// errtexts.cpp).
#pragma once

inline constexpr int kZorErrSystem = 1;      // refused by the kernel without a specific code
inline constexpr int kZorErrNoResource = 2;  // a table or pool is full
inline constexpr int kZorErrArg = 3;         // invalid argument, registration slot mismatch
inline constexpr int kZorErrTimeout = 5;
inline constexpr int kZorErrNotExist = 7;  // program type, kernel answer
inline constexpr int kZorErrEncrypt = 8;
inline constexpr int kZorErrDecrypt = 9;
inline constexpr int kZorErrCompress = 10;
inline constexpr int kZorErrDecompress = 11;
inline constexpr int kZorErrAttached = 12;
inline constexpr int kZorErrNotAttached = 13;
inline constexpr int kZorErrMemory = 15;
inline constexpr int kZorErrMsgType = 23;
inline constexpr int kZorErrNotLogin = 24;
inline constexpr int kZorErrRegistered = 27;  // already registered, or logins still exist
inline constexpr int kZorErrProcessMutex = 28;
inline constexpr int kZorErrAttach = 29;
inline constexpr int kZorErrKernel = 31;  // the kernel refused the request
inline constexpr int kZorErrQueName = 32;
inline constexpr int kZorErrMsgLen = 34;
inline constexpr int kZorErrExpiry = 35;
inline constexpr int kZorErrFileName = 36;
inline constexpr int kZorErrNoMsg = 41;
inline constexpr int kZorErrPriorNo = 43;
inline constexpr int kZorErrSndQUnits = 45;
inline constexpr int kZorErrRcvQUnits = 46;
inline constexpr int kZorErrSndQDes = 47;
inline constexpr int kZorErrRcvQDes = 48;
inline constexpr int kZorErrRcvBuf = 49;
inline constexpr int kZorErrNoFile = 108;
inline constexpr int kZorErrSemP = 218;
inline constexpr int kZorErrWriteQue = 227;
inline constexpr int kZorErrReadQue = 228;
inline constexpr int kZorErrBuffer = 229;

// Error number of the compression library's loader.
inline constexpr int kZorErrLibrary = 2000;
