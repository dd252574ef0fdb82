// Zorapi, the local client API of a node: what an application includes.
//
// An application attaches to its node, logs in (one ZOR_ID per login, owned
// by the application), puts, gets and deletes messages, and logs out. Every
// call returns 0 (or a non-negative value) on success and -1 on failure with
// the error number in zorerrno of the login record; zor_getErr gives its
// text. A null ZOR_ID gives -1 with nothing set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/api_records.h"

// One login. The application owns the memory; the library fills it at login
// and zeroes it at logout. The last three fields name memory the library
// owns: 32-bit handles into a table of the process, checked on every use.
struct ZOR_ID {
    int32_t zorerrno;        // +0  error number of the last failing call
    uint32_t prgPid;         // +4  process id of the login
    int32_t prgType;         // +8  program type given at login
    int32_t rgsLoc;          // +12 registration row (AllPrgRgs), -1 when not logged in
    uint32_t threadId;       // +16 thread of a thread-level login, 0 for a process-level one
    int32_t transFlag;       // +20 1 inside a transaction
    int32_t transType;       // +24 transaction flag of the last request
    uint32_t msgContentBuf;  // +28 content of the last get
    uint32_t topic;          // +32 the login's subscription
    uint32_t jmsproperty;    // +36 the last parsed JMS property table
};
static_assert(sizeof(ZOR_ID) == 40);
static_assert(offsetof(ZOR_ID, zorerrno) == 0 && offsetof(ZOR_ID, prgPid) == 4 &&
              offsetof(ZOR_ID, prgType) == 8 && offsetof(ZOR_ID, rgsLoc) == 12 &&
              offsetof(ZOR_ID, threadId) == 16 && offsetof(ZOR_ID, transFlag) == 20 &&
              offsetof(ZOR_ID, transType) == 24 && offsetof(ZOR_ID, msgContentBuf) == 28 &&
              offsetof(ZOR_ID, topic) == 32 && offsetof(ZOR_ID, jmsproperty) == 36);

// The 144-byte event record (selection of zor_delmsg).
struct ZOREVENT_INFO;

// Timeout of zor_putmsg that does not wait for the kernel's answer.
inline constexpr int M_NOWAIT = 0;

extern "C" {

// Attach the process to the node of its environment; 0 also when attached.
int zor_conn(ZOR_ID* id);
// Attach with the trace switched on; refused (12) when attached.
int zor_connEx(ZOR_ID* id);
// Detach; refused (27) while logins exist, 0 when not attached.
int zor_disconn(ZOR_ID* id);
// Register a login: threadFlag 0 for the process, 1 for the calling thread.
// Attaches first when needed.
int zor_login(ZOR_ID* id, int PrgType, int threadFlag);
// End the login; the last logout detaches the process.
int zor_logout(ZOR_ID* id);

// Put a message: the record gives its attributes and is updated with those
// the library sets; content holds MsgLen bytes, or a file message's names.
// timeout M_NOWAIT does not wait for the kernel, any other value waits.
int zor_putmsg(ZOR_ID* id, ZORMSG_INFO* info, char* content, int timeout);
// Get a message of info->QueName matching the record; *content receives
// the login's content buffer, valid until the next get or the logout.
// timeout: -1 waits without limit, other values below the node's TimeV are
// raised to it.
int zor_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout);
// Delete the messages of QueName that match the record (and the event).
int zor_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event);

// The text of the login's error number into buffer (29 bytes); 0, or -1 for
// a null login.
int zor_getErr(ZOR_ID* id, char* buffer);

// Sets a variable of the process environment; 0, or -1 for a null or
// empty name, a name with "=", or a "name=value" longer than 255 characters.
int zor_export_envvar(const char* name, const char* value);

}  // extern "C"
