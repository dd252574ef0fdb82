/* zorsample_c: the client API from C. Puts a few messages into a queue of
 * the running node, gets them back and checks their bytes; then puts two
 * messages in transactions (one rolled back, one committed) and sends a
 * JMS body with a compressed payload through the queue.
 *
 *   zorsample_c [queue] [count]      (defaults: LOCALQ 3)
 *
 * Build against an installed tree:
 *   cc -std=c99 zorsample_c.c $(pkg-config --cflags --libs zorapi)
 * Exits 0 when every call succeeded and every message came back intact. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorapi.h"

enum { BODY_SIZE = 1500 };

static void fail(ZOR_ID* id, const char* call) {
    fprintf(stderr, "zorsample_c: %s failed with error %d\n", call, (int)id->zorerrno);
}

static void make_body(char* body, int n) {
    int k;
    for (k = 0; k < BODY_SIZE; ++k) body[k] = (char)('A' + (n + k) % 26);
}

static int put_one(ZOR_ID* id, const char* queue, int n) {
    ZORMSG_INFO info;
    char body[BODY_SIZE];
    memset(&info, 0, sizeof info);
    info.MsgType = BUF_MSG;
    snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    snprintf(info.MsgName, sizeof info.MsgName, "c-sample-%d", n);
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = BODY_SIZE;
    make_body(body, n);
    /* Any timeout but M_NOWAIT waits until the kernel has stored it. */
    if (zor_putmsg(id, &info, body, 120) != 0) {
        fail(id, "zor_putmsg");
        return -1;
    }
    return 0;
}

static int get_one(ZOR_ID* id, const char* queue) {
    ZORMSG_INFO info;
    char* content = NULL;
    char expected[BODY_SIZE];
    int n = -1;
    memset(&info, 0, sizeof info);
    snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    strcpy(info.MsgName, "c-sample-*"); /* only this sample's messages */
    if (zor_getmsg(id, &info, &content, 5) != 0) {
        fail(id, "zor_getmsg");
        return -1;
    }
    if (sscanf(info.MsgName, "c-sample-%d", &n) != 1 || info.MsgLen != BODY_SIZE) {
        fprintf(stderr, "zorsample_c: unexpected message \"%.48s\" of %d bytes\n", info.MsgName,
                (int)info.MsgLen);
        return -1;
    }
    make_body(expected, n);
    if (memcmp(content, expected, BODY_SIZE) != 0) {
        fprintf(stderr, "zorsample_c: message %d came back altered\n", n);
        return -1;
    }
    return 0;
}

/* A put inside a transaction is seen only when the transaction commits. */
static int transaction(ZOR_ID* id, const char* queue) {
    int n;
    for (n = 0; n < 2; ++n) {
        const int commit = n == 1;
        if (zor_begin(id) != 0) {
            fail(id, "zor_begin");
            return -1;
        }
        if (put_one(id, queue, 100 + n) != 0) return -1;
        if ((commit ? zor_commit(id) : zor_rollback(id)) != 0) {
            fail(id, commit ? "zor_commit" : "zor_rollback");
            return -1;
        }
    }
    /* Only the committed message (number 101) is there. */
    if (get_one(id, queue) != 0) return -1;
    return 0;
}

/* A JMS body as the client broker's JMS clients read it: the payload is
 * compressed inside the body (CompressFlag 4) and comes back whole. */
static int jms_body(ZOR_ID* id, const char* queue) {
    ZORMSG_INFO info;
    char payload[BODY_SIZE];
    char* body = NULL;
    int32_t size = 0;
    memset(&info, 0, sizeof info);
    info.MsgType = BUF_MSG;
    snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    snprintf(info.MsgName, sizeof info.MsgName, "c-jms");
    info.PriorNo = 4;
    info.Expiry = -1;
    info.MsgLen = BODY_SIZE;
    info.CompressFlag = 4;
    make_body(payload, 7);
    if (zor_buftojms(id, &info, payload, &body, 1) != 0) {
        fail(id, "zor_buftojms");
        return -1;
    }
    if (zor_putmsg(id, &info, body, 120) != 0) {
        fail(id, "zor_putmsg");
        return -1;
    }
    memset(&info, 0, sizeof info);
    snprintf(info.QueName, sizeof info.QueName, "%s", queue);
    strcpy(info.MsgName, "c-jms");
    if (zor_getmsg(id, &info, &body, 5) != 0 || zor_jmstobuf(id, &info, &body) != 0) {
        fail(id, "zor_getmsg/zor_jmstobuf");
        return -1;
    }
    if (info.MsgLen != BODY_SIZE || memcmp(body, payload, BODY_SIZE) != 0 ||
        zor_getIntProperty(id, "JMS_ZOR_SRC_SIZE", &size) != 0 || size != BODY_SIZE) {
        fprintf(stderr, "zorsample_c: the JMS payload came back altered\n");
        return -1;
    }
    return 0;
}

static const char USAGE[] = "usage: %s [queue] [count>0]\n"
                            "  queue   receive queue of the node (default LOCALQ)\n"
                            "  count   messages to put and get back (default 3)\n"
                            "  -h, --help  print this text\n";

int main(int argc, char** argv) {
    const char* queue = argc > 1 ? argv[1] : "LOCALQ";
    const int count = argc > 2 ? atoi(argv[2]) : 3;
    ZOR_ID id;
    int ok = 1;
    int n;
    memset(&id, 0, sizeof id);
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(USAGE, argv[0]);
        return 0;
    }
    if (count < 1 || strlen(queue) >= sizeof(((ZORMSG_INFO*)0)->QueName)) {
        fprintf(stderr, USAGE, argv[0]);
        return 2;
    }
    if (zor_login(&id, 0, 0) != 0) { /* attaches the process first */
        fail(&id, "zor_login");
        return 1;
    }
    for (n = 0; ok && n < count; ++n) ok = put_one(&id, queue, n) == 0;
    for (n = 0; ok && n < count; ++n) ok = get_one(&id, queue) == 0;
    ok = ok && transaction(&id, queue) == 0;
    ok = ok && jms_body(&id, queue) == 0;
    if (zor_logout(&id) != 0) { /* the last logout detaches */
        fail(&id, "zor_logout");
        ok = 0;
    }
    if (!ok) return 1;
    printf("put and got %d message(s), a transaction and a JMS body through %s\n", count, queue);
    return 0;
}
