/* The message records of the client API, shared by applications and every
 * program of a node: the message attributes ZORMSG_INFO, the message id
 * ZORMSG_ID, the publish/subscribe attributes ZORPS_INFO and the event
 * record ZOREVENT_INFO.
 *
 * These bytes travel at the head of every buffer chain, are stored with each
 * message in shared memory and in the queue data files, and cross the node
 * link, so the layouts are fixed to the byte. Little-endian; texts are
 * NUL-terminated inside their fields. Every int32 sits on a multiple of 4, so
 * the natural layout is the exact one and no packing is needed.
 *
 * Compiles as C99 and as C++. */
#ifndef ZORMSG_H
#define ZORMSG_H

#include <stddef.h>
#include <stdint.h>

/* MsgType values. */
enum { BUF_MSG = 0, FILE_MSG = 1, EVENT_MSG = 2 };

/* A message id: slot and time base, a per-slot counter and the milliseconds
 * of the time base (plus 1000 x the maker variant). */
typedef struct ZORMSG_ID {
    int32_t time;    /* +0 seconds of the time base mod 100000 + slot x 100000 */
    uint16_t id;     /* +4 per-slot counter 1..65535 */
    uint16_t rgsLoc; /* +6 milliseconds of the time base + 1000 x variant */
} ZORMSG_ID;

/* One message's attributes: given at put, filled at get. */
typedef struct ZORMSG_INFO {
    char VersionId[4];     /* +0   "630", set by put */
    char MsgType;          /* +4   BUF_MSG, FILE_MSG, EVENT_MSG */
    char MsgName[49];      /* +5   name; a get selects by it when not empty */
    char UsrContext[65];   /* +54  application context */
    char RemoveFileFlag;   /* +119 1: a file message's source is removed once sent */
    char CompressFlag;     /* +120 1: compressed by the library */
    char CryptFlag;        /* +121 1: encrypted by the library */
    char PriorNo;          /* +122 1..10, others become 4 */
    char QueName[41];      /* +123 target queue */
    int32_t Expiry;        /* +164 seconds of life; negative: none */
    int32_t MsgLen;        /* +168 content length */
    int32_t ReportType;    /* +172 report and event request bits */
    char ReportQName[41];  /* +176 queue for reports */
    char Reserved217[3];   /* +217 */
    ZORMSG_ID CorrMsgId;   /* +220 a correlated message */
    char LogFlag;          /* +228 */
    char Priority;         /* +229 */
    char Reserved230[2];   /* +230 */
    int32_t OrgMsgLen;     /* +232 length before compression or encryption */
    char SrcNode[21];      /* +236 node where the message was put */
    char MsgSize[32];      /* +257 zero from applications */
    char Reserved289[3];   /* +289 */
    ZORMSG_ID MsgId;       /* +292 given by put */
    char BigPktFlag;       /* +300 1: the content travelled in a file */
    char Reserved301[3];   /* +301 */
    int32_t FuncFlag;      /* +304 0 from applications */
} ZORMSG_INFO;

/* Publish/subscribe attributes; they follow ZORMSG_INFO in a chain's first
 * unit. */
typedef struct ZORPS_INFO {
    char TopicName[257]; /* +0 */
    char persistFlag;    /* +257 */
    char pubFlag;        /* +258 */
    char delFlag;        /* +259 */
    int32_t QueryTime;   /* +260 */
    int32_t TxSlot;      /* +264 */
} ZORPS_INFO;

/* An event: the head of an event message's data, and the optional selector
 * of zor_delmsg. */
typedef struct ZOREVENT_INFO {
    int32_t style;     /* +0 event kind, one event bit */
    int32_t evTime;    /* +4 seconds since 1970 */
    char evFlag[8];    /* +8 text flag of the event */
    char reason[128];  /* +16 text reason */
} ZOREVENT_INFO;

/* Sizes checked where no static_assert exists (C99): a wrong size makes an
 * array of negative length. */
typedef char zormsg_id_size_check[sizeof(ZORMSG_ID) == 8 ? 1 : -1];
typedef char zormsg_info_size_check[sizeof(ZORMSG_INFO) == 308 ? 1 : -1];
typedef char zorps_info_size_check[sizeof(ZORPS_INFO) == 268 ? 1 : -1];
typedef char zorevent_info_size_check[sizeof(ZOREVENT_INFO) == 144 ? 1 : -1];

#endif /* ZORMSG_H */
