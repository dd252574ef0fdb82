// The error numbers of the node's log lines, one name each: the number a
// failure is logged with (ErrHere, LogHere), that zorerrmsg explains from
// the message catalogue (share/errormsg.xml), and that a client broker
// hands its clients. The client API's own names for the numbers an
// application sees are api/api_errors.h; the cluster gateway's (4001 and
// up) are kernel/records/cluster_records.h.
#pragma once

inline constexpr int kErrSystem = 1;          // refused without a more specific number
inline constexpr int kErrNoResource = 2;      // a table, pool or queue is full
inline constexpr int kErrBadArg = 3;          // a bad argument or record; a peer's queue saved otherwise
inline constexpr int kErrEnv = 4;             // the node's environment is incomplete
inline constexpr int kErrNotExist = 7;        // no such queue, message or record
inline constexpr int kErrEncrypt = 8;         // an exit or the cipher failed on the sending side
inline constexpr int kErrDecrypt = 9;         // ... on the receiving side
inline constexpr int kErrAttached = 12;       // the process is attached already
inline constexpr int kErrNoRoom = 14;         // a write refused for lack of room (ENOSPC, EDQUOT, EFBIG)
inline constexpr int kErrNoMemory = 15;
inline constexpr int kErrUnrecoverable = 17;  // the peer refused a message for good
inline constexpr int kErrRecoverable = 18;    // the peer refused a message for now
inline constexpr int kErrLine = 19;           // a line failed to send
inline constexpr int kErrSeqRepeat = 21;      // a message block came twice
inline constexpr int kErrQueName = 32;        // an unknown or unusable queue name
inline constexpr int kErrFileCreate = 101;
inline constexpr int kErrFileOpen = 103;
inline constexpr int kErrFileRead = 105;      // also a file whose content is not what it should be
inline constexpr int kErrFileWrite = 106;
inline constexpr int kErrFileSeek = 107;
inline constexpr int kErrFileExists = 109;    // a file that is to be made exists already
inline constexpr int kErrSemLock = 218;       // a mutex member cannot be taken or given back
inline constexpr int kErrWriteQout = 227;     // a request cannot be written to the kernel
inline constexpr int kErrReadQaux = 228;      // the kernel's answer cannot be read
inline constexpr int kErrBuffer = 229;        // a buffer chain cannot be read or written
inline constexpr int kErrJmsShort = 801;      // a JMS body shorter than its fields say
inline constexpr int kErrJmsNoProps = 802;    // a JMS body without its property table
inline constexpr int kErrObjectExists = 1102; // a named object of the node exists already
inline constexpr int kErrBadSegment = 1105;   // a segment whose header cannot be trusted
inline constexpr int kErrConfig = 1501;       // a configuration the node cannot use
inline constexpr int kErrExit = 2000;         // an exit library or one of its calls failed
inline constexpr int kErrDeleteFile = 2166;   // a file cannot be removed
inline constexpr int kErrListen = 5001;       // the listen port cannot be used
inline constexpr int kErrRefused = 5003;      // a station's request is refused
inline constexpr int kErrAccept = 5004;       // a connection cannot be accepted
inline constexpr int kErrSetting = 5005;      // the supervision agent's setting is unusable
inline constexpr int kErrBadSocket = 5006;    // a connection's socket is no longer valid
