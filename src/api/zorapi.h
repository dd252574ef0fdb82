/* Zorapi, the local client API of a node: what an application includes.
 * Compiles as C99 and as C++; link with -lZorapi (pkg-config zorapi).
 *
 * An application attaches to its node (the environment names it: ZORCONFDIR,
 * ZORLOGDIR, ...), logs in, puts, gets and deletes messages, and logs out.
 * Every call returns 0 (or a non-negative value) on success and -1 on failure
 * with the error number (ZORE_*) in zorerrno of the login record; zor_getErr
 * gives its text. A null ZOR_ID gives -1 with nothing set.
 *
 * Threads: a login belongs to one thread at a time; calls on one ZOR_ID must
 * never run concurrently. Distinct logins (thread-level logins, threadFlag 1)
 * may run in parallel. */
#ifndef ZORAPI_H
#define ZORAPI_H

#include <stddef.h>
#include <stdint.h>

#include "zormsg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One login. The application owns the memory; the library fills it at login
 * and zeroes it at logout. The last three fields name memory the library
 * owns: 32-bit handles into a table of the process, checked on every use. */
typedef struct ZOR_ID {
    int32_t zorerrno;       /* +0  error number of the last failing call */
    uint32_t prgPid;        /* +4  process id of the login */
    int32_t prgType;        /* +8  program type given at login */
    int32_t rgsLoc;         /* +12 registration row, -1 when not logged in */
    uint32_t threadId;      /* +16 thread of a thread-level login, 0 for a process-level one */
    int32_t transFlag;      /* +20 1 inside a transaction */
    int32_t transType;      /* +24 transaction flag of the last request */
    uint32_t msgContentBuf; /* +28 content of the last get */
    uint32_t topic;         /* +32 the login's subscription */
    uint32_t jmsproperty;   /* +36 the last parsed JMS property table */
} ZOR_ID;

typedef char zor_id_size_check[sizeof(ZOR_ID) == 40 ? 1 : -1];
#ifdef __cplusplus
static_assert(offsetof(ZOR_ID, zorerrno) == 0 && offsetof(ZOR_ID, prgPid) == 4 &&
              offsetof(ZOR_ID, prgType) == 8 && offsetof(ZOR_ID, rgsLoc) == 12 &&
              offsetof(ZOR_ID, threadId) == 16 && offsetof(ZOR_ID, transFlag) == 20 &&
              offsetof(ZOR_ID, transType) == 24 && offsetof(ZOR_ID, msgContentBuf) == 28 &&
              offsetof(ZOR_ID, topic) == 32 && offsetof(ZOR_ID, jmsproperty) == 36,
              "ZOR_ID layout");
#endif

/* Timeout of zor_putmsg that does not wait for the kernel's answer. */
enum { M_NOWAIT = 0 };

/* Error numbers (zorerrno). */
enum {
    ZORE_SYSTEM = 1,          /* refused by the kernel without a specific code */
    ZORE_NORESOURCE = 2,      /* a table or pool is full, or the program's instances are used up */
    ZORE_ARG = 3,             /* invalid argument, or the login's row is not its own */
    ZORE_TIMEOUT = 5,         /* no answer in time (see zor_putmsg) */
    ZORE_NOTEXIST = 7,        /* program type not configured; the kernel is gone */
    ZORE_ENCRYPT = 8,
    ZORE_DECRYPT = 9,
    ZORE_COMPRESS = 10,
    ZORE_DECOMPRESS = 11,
    ZORE_ATTACHED = 12,       /* zor_connEx: already attached */
    ZORE_NOTATTACHED = 13,
    ZORE_MEMORY = 15,
    ZORE_MSGTYPE = 23,
    ZORE_NOTLOGIN = 24,
    ZORE_REGISTERED = 27,     /* already logged in, or logins still exist */
    ZORE_PROCESSMUTEX = 28,
    ZORE_ATTACH = 29,
    ZORE_KERNEL = 31,         /* the kernel refused the request */
    ZORE_QUENAME = 32,        /* no such queue */
    ZORE_MSGLEN = 34,
    ZORE_EXPIRY = 35,         /* Expiry in [0, TimeV] */
    ZORE_FILENAME = 36,
    ZORE_NOMSG = 41,          /* nothing matched */
    ZORE_PRIORNO = 43,
    ZORE_SNDQUNITS = 45,      /* a send queue is full */
    ZORE_RCVQUNITS = 46,      /* a receive queue is full */
    ZORE_SNDQDES = 47,
    ZORE_RCVQDES = 48,
    ZORE_RCVBUF = 49,         /* the receive pool cannot hold the message */
    ZORE_NOFILE = 108,
    ZORE_SEMP = 218,
    ZORE_WRITEQUE = 227,      /* the request could not be written */
    ZORE_READQUE = 228,       /* the answer could not be read */
    ZORE_BUFFER = 229,        /* no free send-buffer units */
    ZORE_LIBRARY = 2000       /* the compression library could not be loaded */
};

/* Attach the process to the node of its environment; 0 also when attached. */
int zor_conn(ZOR_ID* id);
/* Attach with the trace switched on; refused (12) when attached. */
int zor_connEx(ZOR_ID* id);
/* Detach; refused (27) while logins exist, 0 when not attached. */
int zor_disconn(ZOR_ID* id);
/* Register a login: threadFlag 0 for the process, 1 for the calling thread.
 * Attaches first when needed. PrgType is a configured program number (any
 * value when the node configures none). A second login of the same process
 * (threadFlag 0) or thread (1) is refused with 27. */
int zor_login(ZOR_ID* id, int PrgType, int threadFlag);
/* End the login; the last logout detaches the process. */
int zor_logout(ZOR_ID* id);

/* Put a message into info->QueName. content holds info->MsgLen bytes (a
 * buffer message), or for a file message (MsgType FILE_MSG) the text
 * "source target" or "\"source\" \"target\"" with MsgLen its length.
 * The record is updated in place: VersionId, SrcNode, MsgId, OrgMsgLen, the
 * flags, and MsgLen, which becomes the length actually sent (after
 * compression or encryption, or the rebuilt file names): set MsgLen again
 * before reusing the record. Expiry: seconds of life, negative for none;
 * values in [0, TimeV] are refused (35).
 * timeout M_NOWAIT returns once the request is written (nothing is known of
 * the store). Any other value waits for the kernel's answer: 0 means the
 * message is stored; 7 means the kernel is not running (noticed within about
 * a second; the message is not stored unless the kernel ended while storing
 * it); 5 means no answer came in 120 s although the kernel runs (the message
 * may or may not be stored). */
int zor_putmsg(ZOR_ID* id, ZORMSG_INFO* info, char* content, int timeout);
/* Get a message of info->QueName. The record selects (each field only when
 * set): MsgName as a pattern ('?' any one character, '*' any rest), MsgId,
 * CorrMsgId, SrcNode. On success the record holds the message's attributes
 * (Expiry: seconds left, -1 for none) and *content the login's content
 * buffer of MsgLen bytes, valid until the next get or the logout.
 * timeout is the kernel-side wait in seconds: 0 and values below the node's
 * TimeV are raised to TimeV; a negative value waits without limit, except
 * -100, which does not wait (the client broker's value). The
 * call waits as long as the kernel runs (the kernel answers every get when
 * its wait ends) and fails with 7 within about a second when the kernel is
 * gone; 41 means no message matched in time. A message the kernel hands to
 * a get that is no longer waiting is put back into its queue, never lost. */
int zor_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout);
/* Delete the messages of info->QueName that match the record (MsgName
 * pattern, MsgId, CorrMsgId as for zor_getmsg) and, when event is not null,
 * the event record. A record that gives only QueName matches every message:
 * the whole queue is emptied. 41 when nothing matched; 7 within about a
 * second when the kernel is not running. */
int zor_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event);

/* The text of the login's error number into buffer (at least 29 bytes;
 * texts are GBK-encoded); 0, or -1 for a null login. */
int zor_getErr(ZOR_ID* id, char* buffer);

/* Sets a variable of the process environment; 0, or -1 for a null or
 * empty name, a name with "=", or a "name=value" longer than 255 characters. */
int zor_export_envvar(const char* name, const char* value);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORAPI_H */
