// Error numbers of the client API under the library's own names; the values
// are the public ZORE_* of zorapi.h (texts in errtexts.cpp).
#pragma once

#include "api/zorapi.h"

// DelAnswerError falls back to this for an answer code it does not list, while put and get fall
// back to kZorErrKernel.
inline constexpr int kZorErrSystem = ZORE_SYSTEM;
inline constexpr int kZorErrNoResource = ZORE_NORESOURCE;
inline constexpr int kZorErrArg = ZORE_ARG;
inline constexpr int kZorErrTimeout = ZORE_TIMEOUT;
inline constexpr int kZorErrNotExist = ZORE_NOTEXIST;
inline constexpr int kZorErrEncrypt = ZORE_ENCRYPT;
inline constexpr int kZorErrDecrypt = ZORE_DECRYPT;
inline constexpr int kZorErrCompress = ZORE_COMPRESS;
inline constexpr int kZorErrDecompress = ZORE_DECOMPRESS;
inline constexpr int kZorErrAttached = ZORE_ATTACHED;
inline constexpr int kZorErrNotAttached = ZORE_NOTATTACHED;
// LoadBigPkt raises this when it gets no content buffer; the caller's content pointer is null by
// then.
inline constexpr int kZorErrMemory = ZORE_MEMORY;
inline constexpr int kZorErrMsgType = ZORE_MSGTYPE;
inline constexpr int kZorErrInTrans = ZORE_INTRANS;
inline constexpr int kZorErrNotLogin = ZORE_NOTLOGIN;
inline constexpr int kZorErrRegistered = ZORE_REGISTERED;
inline constexpr int kZorErrProcessMutex = ZORE_PROCESSMUTEX;
inline constexpr int kZorErrAttach = ZORE_ATTACH;
// The fallback for unlisted put and get answers, so an unexpected code is not taken for success.
inline constexpr int kZorErrKernel = ZORE_KERNEL;
inline constexpr int kZorErrQueName = ZORE_QUENAME;
inline constexpr int kZorErrMsgLen = ZORE_MSGLEN;
inline constexpr int kZorErrExpiry = ZORE_EXPIRY;
// Raised for a big-packet name that is too long or refused by CheckPeerFileName, before a file is
// touched.
inline constexpr int kZorErrFileName = ZORE_FILENAME;
inline constexpr int kZorErrNotInTrans = ZORE_NOTINTRANS;
inline constexpr int kZorErrSubscribed = ZORE_SUBSCRIBED;
inline constexpr int kZorErrTopic = ZORE_TOPIC;
inline constexpr int kZorErrNodeName = ZORE_NODENAME;
inline constexpr int kZorErrNoMsg = ZORE_NOMSG;
inline constexpr int kZorErrLineDown = ZORE_LINEDOWN;
inline constexpr int kZorErrStat = ZORE_STAT;
// Comes from put and delete answers; GetAnswerError does not list kAnsPriorUnknown and turns it
// into kZorErrKernel.
inline constexpr int kZorErrPriorNo = ZORE_PRIORNO;
inline constexpr int kZorErrSndQUnits = ZORE_SNDQUNITS;
inline constexpr int kZorErrRcvQUnits = ZORE_RCVQUNITS;
inline constexpr int kZorErrSndQDes = ZORE_SNDQDES;
inline constexpr int kZorErrRcvQDes = ZORE_RCVQDES;
inline constexpr int kZorErrRcvBuf = ZORE_RCVBUF;
inline constexpr int kZorErrOpenFile = ZORE_OPENFILE;
// LoadBigPkt also uses this for a file whose size cannot be told or exceeds INT32_MAX - 10.
inline constexpr int kZorErrReadFile = ZORE_READFILE;
inline constexpr int kZorErrWriteFile = ZORE_WRITEFILE;
// Means that access with R_OK failed, so a file that exists but is unreadable gives this too;
// kZorErrOpenFile is for a later fopen that fails.
inline constexpr int kZorErrNoFile = ZORE_NOFILE;
inline constexpr int kZorErrSemP = ZORE_SEMP;
inline constexpr int kZorErrJmsLength = ZORE_JMSLENGTH;
inline constexpr int kZorErrJmsNoProps = ZORE_JMSNOPROPS;
inline constexpr int kZorErrJmsType = ZORE_JMSTYPE;
inline constexpr int kZorErrJmsName = ZORE_JMSNAME;
inline constexpr int kZorErrWriteQue = ZORE_WRITEQUE;
inline constexpr int kZorErrReadQue = ZORE_READQUE;
inline constexpr int kZorErrBuffer = ZORE_BUFFER;
inline constexpr int kZorErrInDoubt = ZORE_INDOUBT;

// Error number of the compression library's loader.
inline constexpr int kZorErrLibrary = ZORE_LIBRARY;
