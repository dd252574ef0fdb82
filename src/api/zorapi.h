/* Zorapi, the local client API of a node: what an application includes.
 * Compiles as C99 and as C++; link with -lZorapi (pkg-config zorapi).
 *
 * An application attaches to its node (the environment names it: ZORCONFDIR,
 * ZORLOGDIR, ...), logs in, puts, gets and deletes messages, and logs out.
 * Every call returns 0 (or a non-negative value) on success and -1 on failure
 * with the error number (ZORE_*) in zorerrno of the login record; zor_getErr
 * gives its text. A null ZOR_ID gives -1 with nothing set.
 *
 * Outcomes. A call that hands a request to the kernel or to the
 * publish/subscribe broker (put, publish, withdraw, subscribe, unsubscribe,
 * commit) fails definitely or is in doubt. When no answer comes (the
 * kernel or broker is gone, the wait ran out, the answer cannot be read),
 * the call first takes its request back where its server has not taken it
 * yet: then the failure (7, 5, 228) is definite and nothing of the request
 * is ever carried out, so the call may be repeated. When the server took
 * the request before it could be taken back, the call fails with
 * ZORE_INDOUBT (230): the request may or may not have been carried out;
 * each call's text below says how to tell. Any other failure is definite.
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
    ZORE_INTRANS = 21,        /* zor_begin: already inside a transaction */
    ZORE_NOTLOGIN = 24,
    ZORE_REGISTERED = 27,     /* already logged in, or logins still exist */
    ZORE_PROCESSMUTEX = 28,
    ZORE_ATTACH = 29,
    ZORE_KERNEL = 31,         /* the kernel refused the request */
    ZORE_QUENAME = 32,        /* no such queue */
    ZORE_MSGLEN = 34,
    ZORE_EXPIRY = 35,         /* Expiry in [0, TimeV] */
    ZORE_FILENAME = 36,
    ZORE_NOTINTRANS = 37,
    ZORE_NODENAME = 38,       /* no such node */     /* zor_commit, zor_rollback: no transaction open */
    ZORE_SUBSCRIBED = 39,     /* zor_sub: the login already holds a subscription */
    ZORE_TOPIC = 40,          /* empty or unknown topic */
    ZORE_NOMSG = 41,          /* nothing matched */
    ZORE_LINEDOWN = 42,       /* the line to the node is not usable */
    ZORE_PRIORNO = 43,
    ZORE_STAT = 44,           /* statistics: stat is not -1, 0 or 1 */
    ZORE_SNDQUNITS = 45,      /* a send queue is full */
    ZORE_RCVQUNITS = 46,      /* a receive queue is full */
    ZORE_SNDQDES = 47,
    ZORE_RCVQDES = 48,
    ZORE_RCVBUF = 49,         /* the receive pool cannot hold the message */
    ZORE_OPENFILE = 103,      /* a big-packet file could not be opened */
    ZORE_READFILE = 105,
    ZORE_WRITEFILE = 106,
    ZORE_NOFILE = 108,
    ZORE_SEMP = 218,
    ZORE_JMSLENGTH = 801,     /* a JMS body shorter than its fields say */
    ZORE_JMSNOPROPS = 802,    /* no JMS property table */
    ZORE_JMSTYPE = 803,       /* the property's type does not convert */
    ZORE_JMSNAME = 804,       /* no property of that name */
    ZORE_WRITEQUE = 227,      /* the request could not be written */
    ZORE_READQUE = 228,       /* the answer could not be read */
    ZORE_BUFFER = 229,        /* no free send-buffer units */
    ZORE_INDOUBT = 230,       /* the server took the request and gave no answer: in doubt */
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
 * A null content puts an empty buffer message; with a MsgLen above 0 it is
 * refused (3).
 * The record is updated in place: VersionId, SrcNode, MsgId, OrgMsgLen, the
 * flags, and MsgLen, which becomes the length actually sent (after
 * compression or encryption, or the rebuilt file names): set MsgLen again
 * before reusing the record. Expiry: seconds of life, negative for none;
 * values in [0, TimeV] are refused (35).
 * timeout M_NOWAIT returns once the request is written (nothing is known of
 * the store). Any other value waits for the kernel's answer: 0 means the
 * message is stored; 7 means the kernel is not running (noticed within about
 * a second), 5 that no answer came in 120 s although the kernel runs, 228
 * that the answer could not be read: in these three the request was taken
 * back and the message is not stored. 230 (in doubt) means the kernel took
 * the request and ended (or stayed silent) before answering: the message is
 * stored exactly when it is found in its queue (or delivered from it) once
 * the kernel runs again; a message inside a transaction is stored only by a
 * successful commit. A buffer message longer than the node's MaxPktSize KB
 * travels in a temporary file of the send-files directory; a put that fails
 * removes it, and so does the node's next start for a message in doubt that
 * was not stored. */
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
 * a get that is no longer waiting, or to an application that dies before
 * copying it, goes back to the front of its queue (same id, a file
 * message's received file kept); got inside a transaction, its rollback
 * returns it instead.
 * Outside a transaction a get is at least once: the message keeps its place
 * in its queue (no put can take it, even in a full queue) until the call
 * has copied it and told the kernel, so an application or a monitor that
 * dies before then loses nothing, nor does a kernel or a node that dies
 * (for a Disk queue; a Buff queue keeps nothing across a restart); one that
 * dies after the copy but before the word reached the kernel may see the
 * message delivered again. A message copied whose body then cannot be
 * restored (decompressed, decrypted, its received file found) is taken all
 * the same and the call fails with that error. Inside a transaction
 * a get of a Disk queue is exactly once under the kill of the application,
 * the monitor, the kernel or the whole node: see zor_commit. */
int zor_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout);
/* Delete the messages of info->QueName that match the record (MsgName
 * pattern, MsgId, CorrMsgId as for zor_getmsg) and, when event is not null,
 * the event record. A record that gives only QueName matches every message:
 * the whole queue is emptied. 41 when nothing matched; 7 within about a
 * second when the kernel is not running. */
int zor_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event);

/* Transactions. Between zor_begin and zor_commit or zor_rollback the
 * login's puts, gets and deletes belong to the transaction: a put becomes
 * visible only at the commit, a got or deleted message returns to its
 * queue at a rollback (a delete there takes ready or waiting messages only,
 * not those still in transfer between nodes).
 * Puts inside a transaction must wait for their answer (not M_NOWAIT).
 * zor_begin sends nothing; 21 when a transaction is open already.
 * zor_commit and zor_rollback: 37 outside a transaction, 31 when the
 * kernel refused; the login is outside the transaction afterwards whatever
 * the result. A logout rolls an open transaction back, and so does the
 * monitor for a process that ends inside one, and the kernel's next start
 * for a transaction it found open.
 * Delivery: a message got in a transaction (of a Disk queue) is committed
 * once or is back in its queue, whatever is killed; none is committed with
 * success twice. zor_commit failing with 7 (the kernel is gone) or 228
 * (no answer) took its request back: the commit was not applied and the
 * transaction is rolled back (at the logout, by the monitor, or by the
 * kernel's next start).
 * zor_commit failing with 230 is in doubt: the commit was applied exactly
 * when the messages it got do not come back in their queues after the
 * restart (a commit under way when the kernel died is completed by its
 * next start). zor_rollback never is in doubt: its transaction ends rolled
 * back whatever happens to the request. */
int zor_begin(ZOR_ID* id);
int zor_commit(ZOR_ID* id);
int zor_rollback(ZOR_ID* id);

/* Copying variants of zor_getmsg for callers that cannot take a pointer to
 * library memory. zor_getmsg_vb copies the content (MsgLen bytes; the
 * buffer must hold them) into destination. zor_getmsg_csharp keeps it in the
 * login; zor_getmsgct_csharp then copies it into destination, as many
 * bytes as were delivered (the record is not read). A null destination is
 * refused with 3 before anything is got. */
int zor_getmsg_vb(ZOR_ID* id, ZORMSG_INFO* info, char* destination, int timeout);
int zor_getmsg_csharp(ZOR_ID* id, ZORMSG_INFO* info, int timeout);
int zor_getmsgct_csharp(ZOR_ID* id, ZORMSG_INFO* info, char* destination, int reserved);

/* Events. zor_getevent gets an event message of queue; the caller's event
 * record (and info) select it (an empty record: any event). The event
 * record is filled; for an event about a message, info receives that
 * message's attributes and *content its content (MsgLen bytes, possibly
 * fewer than the message had when the event carries only its beginning: a
 * cut content is returned as it is, not decrypted or uncompressed). For an
 * event without a message, *content is null and info is unchanged. timeout
 * is the kernel-side wait as given. 23 for a message that is not an event.
 * zor_getevent_vb copies the content into destination instead (3 for a
 * null destination, before anything is got). */
int zor_getevent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event, char** content,
                 int timeout);
int zor_getevent_vb(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event, char* destination,
                    int timeout);

/* Publish/subscribe (answered by the node's broker; ps->TopicName must not
 * be empty, 40). zor_pub publishes content (MsgLen bytes; a file message is
 * sent as a buffer of its names) to the publish queue info->QueName
 * ("ZOR_DefaultPubQ" when empty); inside a transaction the broker sees it
 * at the commit. zor_delpub withdraws the publication whose MsgId is
 * info->CorrMsgId. zor_sub subscribes the queue info->QueName
 * ("ZOR_DefaultSubQ" when empty) to the topic; a login holds one
 * subscription (39 while it is active); ps->persistFlag 1 keeps it across
 * broker restarts and logouts, otherwise the logout cancels it. zor_delsub
 * cancels the subscription whose subscribe request's MsgId is
 * info->CorrMsgId. An answer other than success is 1; none within 120 s, 5;
 * 7 within about a second when the broker (for a publication inside a
 * transaction, the kernel) is not running. 7 and 5 are definite: the
 * request was taken back (off the kernel's queue, or out of the broker's
 * queue while the kernel runs) and is never carried out. 230 (in doubt):
 * the broker took the request and ended before answering, or the kernel
 * forwarded it and ended; the next broker of the node carries out a request
 * it finds in its queue, at most once. A publication in doubt is published
 * exactly when its copy reaches the subscribers (its MsgId is the copy's);
 * a subscription in doubt is settled by cancelling it (zor_delsub with its
 * MsgId as CorrMsgId) and subscribing again. A null
 * content with a MsgLen above 0 is refused with 3, as by zor_putmsg.
 * zor_getsubmsg gets a message of a subscription queue with its ZORPS_INFO,
 * as zor_getmsg does (timeout as given); zor_getsubmsg_vb copies the
 * content into destination. */
int zor_pub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content);
int zor_delpub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
int zor_sub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
int zor_delsub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
int zor_getsubmsg(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, int timeout);
int zor_getsubmsg_vb(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* destination, int timeout);

/* JMS message bodies, as the client broker's JMS clients exchange them.
 * zor_buftojms wraps data (info->MsgLen bytes of a buffer message) into a
 * body in the login's content buffer: *out points to it and info->MsgLen is
 * its length, ready for zor_putmsg. type is the JMS type 1..5 (others
 * become 5). CompressFlag or CryptFlag 4 compresses or encrypts the payload
 * inside the body (under the JMS body key: ZORJMSKEY, or the file
 * ZORJMSKEYFILE names, mode 0600; a built-in default otherwise); the value
 * 1 is refused (3). OrgMsgLen becomes the payload's length.
 * zor_jmstobuf unwraps a body got with zor_getmsg (*inout, info->MsgLen):
 * *inout then points to the payload in the login's content buffer and
 * MsgLen is its length; the body's properties are kept in the login until
 * the next zor_jmstobuf or the logout. 801 for a body shorter than its
 * fields say.
 * The getters read a kept property by name: 802 no table, 804 no such
 * property, 803 a type that does not convert (*result is then 0). Integer
 * getters also take the narrower integer types and a string holding a
 * decimal number; zor_getLongProperty gives the low 32 bits of a long;
 * zor_getDoubleProperty widens a float; zor_getBooleanProperty of a string
 * is 1 only for "true". zor_getStringProperty points into the table.
 * zor_propertyExists: 0 present, -1 absent (no error number). */
int zor_buftojms(ZOR_ID* id, ZORMSG_INFO* info, const char* data, char** out, int type);
int zor_jmstobuf(ZOR_ID* id, ZORMSG_INFO* info, char** inout);
int zor_getIntProperty(ZOR_ID* id, const char* name, int32_t* result);
int zor_getLongProperty(ZOR_ID* id, const char* name, int32_t* result);
int zor_getFloatProperty(ZOR_ID* id, const char* name, float* result);
int zor_getDoubleProperty(ZOR_ID* id, const char* name, double* result);
int zor_getBooleanProperty(ZOR_ID* id, const char* name, int32_t* result);
int zor_getByteProperty(ZOR_ID* id, const char* name, signed char* result);
int zor_getShortProperty(ZOR_ID* id, const char* name, int16_t* result);
int zor_getStringProperty(ZOR_ID* id, const char* name, char** result);
int zor_propertyExists(ZOR_ID* id, const char* name);

/* Queue statistics, read from the node's tables (a count may be one
 * message stale). zor_getsndqstat: the messages of a send queue waiting
 * (stat 0), being sent (1) or both (negative), of priority PriorNo or of
 * all priorities (PriorNo negative); 43 for a priority the queue does not
 * define. zor_getrcvqstat: a receive queue's messages being received (0),
 * ready to get (1) or both (negative); a message handed out to a get
 * outside a transaction and not taken yet counts in neither, though it
 * keeps its place in the queue. The count, or -1: 32 no such queue, 44
 * stat 2 or above. */
int zor_getsndqstat(ZOR_ID* id, const char* name, int PriorNo, int stat);
int zor_getrcvqstat(ZOR_ID* id, const char* name, int stat);

/* Node queries, read from the node's tables.
 * zor_getlocalnode: the node's name into buffer (at least 21 bytes).
 * zor_testline: 0 when the line to the adjacent node is usable; 38 for a
 * node that is not adjacent, 42 when its line is down.
 * zor_getIP: the IPv4 address of a down node's line as "a.b.c.d" into
 * buffer (at least 16 bytes); 38 not a down node, 42 no line.
 * zor_getUpNodeNames, zor_getDnNodeNames: the configured up (down) nodes
 * as one text "name,name,"; the number of names (an empty text for none).
 * zor_getSndQNames: the send queues toward node, as above; 0 and *out
 * untouched when there are none. Free each text with zor_freeBuf.
 * zor_getTopic: the subscription count of the first topic node whose level
 * name is level (only the level name is compared); 0 when none. */
int zor_getlocalnode(ZOR_ID* id, char* buffer);
int zor_testline(ZOR_ID* id, const char* node);
int zor_getIP(ZOR_ID* id, const char* node, char* buffer);
int zor_getUpNodeNames(ZOR_ID* id, char** out);
int zor_getDnNodeNames(ZOR_ID* id, char** out);
int zor_getSndQNames(ZOR_ID* id, const char* node, char** out);
/* Frees a text of the name lists; -1 when *text is null. */
int zor_freeBuf(char** text);
int zor_getTopic(ZOR_ID* id, const char* level);

/* 0 when the node's kernel runs, -1 when the node exists but its kernel has
 * not started, -2 when the node cannot be reached. Needs no login. */
int zor_chksys(void);
/* Lines that the node stopped for good (a rejected peer) are offered to the
 * kernel again. 0; -1 with 28 or 29. */
int zor_setSip(ZOR_ID* id);

/* The text of the login's error number into buffer (at least 29 bytes;
 * texts are GBK-encoded); 0, or -1 for a null login. */
int zor_getErr(ZOR_ID* id, char* buffer);

/* Sets a variable of the process environment; 0, or -1 for a null or
 * empty name, a name with "=", or a "name=value" longer than 255 characters. */
int zor_export_envvar(const char* name, const char* value);

/* Session form, for servers that hold many logins ("sessions") in one
 * process and serve them from a few threads without blocking (the client
 * broker). Sessions take rows of their own range (ZcliProcNum rows after the
 * ProcessNum rows of local logins); a session is used by one thread at a
 * time. Calls fail with 13 before zor_zcli_conn.
 * zor_zcli_conn attaches the process once (-1 with 12 when attached, -3
 * with 29 when the attach fails); zor_zcli_disconn detaches it (-1 with 13
 * when not attached); the error number goes to *error.
 * zor_zcli_login zeroes *id and takes a free session row (-5 with 2 when
 * none is free, 218 when the row table cannot be locked); every login takes
 * a new row. zor_zcli_logout cancels a non-persistent subscription (-1
 * when that fails), rolls an open transaction back (-3 when that fails),
 * frees the row (-2 with 3 when id does not hold it) and the content
 * buffer; rgsLoc is -1 afterwards. */
int zor_zcli_conn(int* error);
int zor_zcli_disconn(int* error);
int zor_zcli_login(ZOR_ID* id, int PrgType);
int zor_zcli_logout(ZOR_ID* id);
/* Put as zor_putmsg, with the names used as given and CompressFlag passed
 * through (only 1 compresses). A timeout other than M_NOWAIT waits up to
 * 120 s for the answer and gives the caller's MsgLen; M_NOWAIT gives the
 * length written at once. Negative on failure: -2 null record, -3 empty
 * queue name, -17 Expiry in [0, TimeV], -1 otherwise (31 refused by the
 * kernel, 5 no answer in time, 228 read error, 227 write error). */
int zor_zcli_putmsg(ZOR_ID* id, ZORMSG_INFO* info, char* content, int timeout);
/* Get as zor_getmsg without blocking when stamp is not null: with *stamp 0
 * the request is written and its stamp stored in *stamp; with *stamp set
 * only the answer of that request is looked for. -5 (41): no answer yet,
 * call again with the same stamp; -6 (41): the request's wait ended without
 * a message. The MsgLen of the message on success. The call never clears
 * *stamp: set it to 0 after any result other than -5. timeout is sent as
 * given; a null stamp waits for the answer, for which the caller passes
 * -100 (the kernel answers at once). info->FuncFlag 0 gives a compressed
 * body as stored; any other value uncompresses; CompressFlag comes back as
 * stored. -3 (32) for an empty queue name. */
int zor_zcli_getmsg(ZOR_ID* id, ZORMSG_INFO* info, char** content, int timeout, uint32_t* stamp);
/* A message of a subscription queue (info->QueName, "ZOR_DefaultSubQ" when
 * empty) with its ZORPS_INFO, as zor_getsubmsg, waiting as zor_zcli_getmsg
 * does (stamp, FuncFlag, results). -1 with 24 for a session without a
 * row. */
int zor_zcli_getsubmsg(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char** content, int timeout,
                       uint32_t* stamp);
/* An event of the receive queue named by queue (cut at its first blank),
 * selected by info and event as zor_getevent, waiting as zor_zcli_getmsg
 * does (stamp, -5, -6). 0 with the event in *event; an event about a
 * message gives that message's record in *info and its content in
 * *content (null when it carries none), uncompressed unless
 * info->FuncFlag was 0. -1 with 23 when the message got is not an event;
 * -1 with nothing set when id, info, event or content is null. */
int zor_zcli_getevent(ZOR_ID* id, const char* queue, ZORMSG_INFO* info, ZOREVENT_INFO* event, char** content,
                      int timeout, uint32_t* stamp);
/* Delete as zor_delmsg (0, or -1 with 41 when nothing matched, 32, 43, 1);
 * only the attachment is checked: id must be a logged-in session. */
int zor_zcli_delmsg(ZOR_ID* id, ZORMSG_INFO* info, ZOREVENT_INFO* event);
/* Publish/subscribe as zor_pub, zor_delpub, zor_sub and zor_delsub, for a
 * session (-1 with 24 when id holds no row). They differ in: 3 (not 40 or
 * 35) for an empty topic or an Expiry in [0, TimeV]; zor_zcli_pub refuses
 * a MsgType other than BUF_MSG with 3, keeps CryptFlag 4 (a body sealed by
 * the caller; any other value is 0) and CompressFlag as given (only 1
 * compresses), and keeps the caller's OrgMsgLen when CompressFlag has the
 * bit 2; zor_zcli_sub leaves MsgType as given. A session holds one
 * subscription; zor_zcli_logout cancels it unless it is persistent (-1,
 * still logged in, when the cancel fails). */
int zor_zcli_pub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps, char* content);
int zor_zcli_delpub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
int zor_zcli_sub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
int zor_zcli_delsub(ZOR_ID* id, ZORMSG_INFO* info, ZORPS_INFO* ps);
/* Transactions of a session. zor_zcli_begin: -2 (21) when one is open.
 * zor_zcli_commit, zor_zcli_rollback: -5 (23) outside a transaction; -1
 * with 31 when the kernel refused, 228 when no answer came; the session is
 * outside the transaction afterwards whatever the result. */
int zor_zcli_begin(ZOR_ID* id);
int zor_zcli_commit(ZOR_ID* id);
int zor_zcli_rollback(ZOR_ID* id);
/* The local node's name and its NUL into buffer of size bytes; -1 when
 * buffer is null or too small. Needs an attached process, no login. */
int zor_getlocalname(char* buffer, int size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZORAPI_H */
