package jzortest;

import dravonic.zoradapter.ZorEventInfo;
import dravonic.zoradapter.ZorId;
import dravonic.zoradapter.ZorInterfaceEx;
import dravonic.zoradapter.ZorMsgInfo;
import dravonic.zoradapter.ZorPSInfo;

import static jzortest.AdapterTests.b;
import static jzortest.AdapterTests.s;

import java.util.ArrayList;
import java.util.List;

/**
 * The session class against a running node with the broker. Arguments: the
 * node's name, ProcessNum and ZcliProcNum of its configuration.
 */
public final class SessionTests {
    private static final int NO_MESSAGE = -6;
    private static final Checks check = new Checks();
    private static String nodeName;
    private static int processNum;
    private static int sessionRows;

    public static void main(String[] args) throws Exception {
        nodeName = args[0];
        processNum = Integer.parseInt(args[1]);
        sessionRows = Integer.parseInt(args[2]);
        check.run("before attaching", SessionTests::beforeAttaching);
        ZorId process = new ZorId();
        check.equal(0, ZorInterfaceEx.zorConn(process), "attach");
        check.run("sessions and their rows", SessionTests::sessionRows);
        check.run("messages", SessionTests::messages);
        check.run("transactions", SessionTests::transactions);
        check.run("calls of an ended login", SessionTests::endedLogin);
        check.run("delete", SessionTests::delete);
        check.run("events", SessionTests::events);
        check.run("publish and subscribe", SessionTests::publishSubscribe);
        check.run("sessions on their own threads", SessionTests::threads);
        check.run("null arguments", SessionTests::nullArguments);
        check.equal(0, ZorInterfaceEx.zorDisconn(process), "detach");
        check.equal(-1, ZorInterfaceEx.zorDisconn(process), "second detach");
        check.equal(13, process.zorerrno, "second detach errno");
        System.exit(check.finish());
    }

    static ZorId login() {
        ZorId id = new ZorId();
        check.equal(0, ZorInterfaceEx.zorLoginEx(id, 5), "login errno " + id.zorerrno);
        return id;
    }

    static void logout(ZorId id) {
        check.equal(0, ZorInterfaceEx.zorLogoutEx(id), "logout errno " + id.zorerrno);
    }

    static ZorMsgInfo message(String queue, String name, String content) {
        ZorMsgInfo info = new ZorMsgInfo();
        info.queName = b(queue);
        info.msgName = b(name);
        info.msgContent = b(content);
        return info;
    }

    /** A waited put answers the caller's length. */
    static void put(ZorId id, String queue, String name, String content) {
        check.equal(content.length(), ZorInterfaceEx.zorPutMsg(id, message(queue, name, content), 5),
                    "put " + name + " errno " + id.zorerrno);
    }

    /** The content of the next message of that name, or "<result/errno>". */
    static String get(ZorId id, String queue, String name) {
        ZorMsgInfo info = message(queue, name, "");
        int result = ZorInterfaceEx.zorGetMsgEx(id, info);
        if (result < 0) {
            return "<" + result + "/" + id.zorerrno + ">";
        }
        check.equal(result, info.msgContent.length, "content length of " + name);
        return s(info.msgContent);
    }

    static void beforeAttaching() {
        ZorId id = new ZorId();
        check.equal(-1, ZorInterfaceEx.zorLoginEx(id, 5), "login before attaching");
        check.equal(13, id.zorerrno, "login before attaching errno");
        check.that(ZorInterfaceEx.zorGetErrFromZOR(id).length > 0, "error text");
    }

    static void sessionRows() {
        ZorId again = new ZorId();
        check.equal(-1, ZorInterfaceEx.zorConn(again), "second attach");
        check.equal(12, again.zorerrno, "second attach errno");
        check.equal(nodeName, s(ZorInterfaceEx.zorGetLocalNode(again)), "local node");
        List<ZorId> ids = new ArrayList<>();
        for (int k = 0; k < sessionRows; ++k) {
            ids.add(login());
            check.equal(processNum + k, ids.get(k).rgsLoc, "session row " + k);
        }
        ZorId full = new ZorId();
        check.equal(-5, ZorInterfaceEx.zorLoginEx(full, 5), "login beyond the range");
        check.equal(2, full.zorerrno, "login beyond the range errno");
        for (ZorId id : ids) {
            logout(id);
        }
        check.equal(-2, ZorInterfaceEx.zorLogoutEx(ids.get(0)), "second logout");
        check.equal(3, ids.get(0).zorerrno, "second logout errno");
    }

    static void messages() {
        ZorId id = login();
        put(id, "DISKQ", "one", "first body");
        check.equal("first body", get(id, "DISKQ", "one"), "message got back");
        check.equal("<" + NO_MESSAGE + "/41>", get(id, "DISKQ", "one"), "empty queue");
        check.equal("<-1/32>", get(id, "NOSUCHQ", "one"), "unknown queue");
        check.that(ZorInterfaceEx.zorGetErrFromZOR(id).length > 0, "error text");
        logout(id);
    }

    static void transactions() {
        ZorId id = login();
        check.equal(-5, ZorInterfaceEx.zorCommit(id), "commit outside a transaction");
        check.equal(23, id.zorerrno, "commit outside a transaction errno");
        check.equal(0, ZorInterfaceEx.zorBegin(id), "begin");
        check.equal(-2, ZorInterfaceEx.zorBegin(id), "second begin");
        put(id, "LOCALQ", "tx", "undone");
        check.equal(0, ZorInterfaceEx.zorRollback(id), "rollback errno " + id.zorerrno);
        check.equal(0, id.transFlag, "out of the transaction");
        check.equal(0, ZorInterfaceEx.zorBegin(id), "begin again");
        put(id, "LOCALQ", "tx", "done");
        check.equal(0, ZorInterfaceEx.zorCommit(id), "commit errno " + id.zorerrno);
        check.equal("done", get(id, "LOCALQ", "tx"), "committed message");
        check.equal("<" + NO_MESSAGE + "/41>", get(id, "LOCALQ", "tx"), "nothing rolled back");
        logout(id);
    }

    /** Every queue call of a login that ended is refused and sends nothing. */
    static void endedLogin() {
        ZorId ended = login();
        logout(ended);
        check.equal(-1, ended.rgsLoc, "ended row");
        check.equal(-1, ZorInterfaceEx.zorPutMsg(ended, message("LOCALQ", "late", "lost"), 5), "put");
        check.equal(24, ended.zorerrno, "put errno");
        check.equal("<-1/24>", get(ended, "LOCALQ", "late"), "get");
        check.equal(-1, ZorInterfaceEx.zorBegin(ended), "begin");
        check.equal(24, ended.zorerrno, "begin errno");
        ended.transFlag = 1;
        check.equal(-1, ZorInterfaceEx.zorCommit(ended), "commit");
        check.equal(24, ended.zorerrno, "commit errno");
        check.equal(-1, ZorInterfaceEx.zorRollback(ended), "rollback");
        check.equal(24, ended.zorerrno, "rollback errno");
        check.equal(-1, ZorInterfaceEx.zorDelMsg(ended, message("LOCALQ", "late", ""), null), "delete");
        check.equal(24, ended.zorerrno, "delete errno");
        ZorId never = new ZorId();
        check.equal(-1, ZorInterfaceEx.zorPutMsg(never, message("LOCALQ", "late", "lost"), 5), "put, never logged in");
        check.equal(24, never.zorerrno, "put, never logged in errno");
        ZorId id = login();
        check.equal("<" + NO_MESSAGE + "/41>", get(id, "LOCALQ", "late"), "nothing reached the queue");
        logout(id);
    }

    static void delete() {
        ZorId id = login();
        put(id, "DISKQ", "keep", "k");
        put(id, "DISKQ", "drop", "d1");
        put(id, "DISKQ", "drop", "d2");
        ZorMsgInfo criteria = message("DISKQ", "drop", "");
        check.equal(0, ZorInterfaceEx.zorDelMsg(id, criteria, null), "delete errno " + id.zorerrno);
        check.equal(-1, ZorInterfaceEx.zorDelMsg(id, message("DISKQ", "drop", ""), null), "nothing left to delete");
        check.equal(41, id.zorerrno, "nothing left to delete errno");
        check.equal("k", get(id, "DISKQ", "keep"), "the other message stays");
        logout(id);
    }

    /** One node makes no events (they come from messages of other nodes). */
    static void events() {
        ZorId id = login();
        ZorMsgInfo info = new ZorMsgInfo();
        ZorEventInfo event = new ZorEventInfo();
        event.evFlag = b("0221");
        int result = ZorInterfaceEx.zorGetEventEx(id, b("LOCALQ"), info, event);
        check.that(result < 0, "no event got: " + result);
        check.equal(41, id.zorerrno, "no event errno");
        logout(id);
    }

    static ZorPSInfo topic(String name) {
        ZorPSInfo ps = new ZorPSInfo();
        ps.topicName = b(name);
        return ps;
    }

    static void publishSubscribe() {
        ZorId subscriber = login();
        ZorId publisher = login();
        ZorMsgInfo sub = message("SQ", "", "");
        sub.expiry = -1;
        check.equal(0, ZorInterfaceEx.zorSub(subscriber, sub, topic("stock")), "subscribe errno " + subscriber.zorerrno);
        ZorMsgInfo pub = message("PQ", "quote", "up 3");
        check.equal(0, ZorInterfaceEx.zorPub(publisher, pub, topic("stock")), "publish errno " + publisher.zorerrno);
        ZorMsgInfo copy = message("SQ", "", "");
        ZorPSInfo about = new ZorPSInfo();
        int result = -1;
        for (int round = 0; round < 300 && (result = ZorInterfaceEx.zorGetSubMsgEx(subscriber, copy, about)) < 0;
             ++round) {
            sleep(100);
            copy = message("SQ", "", "");
        }
        check.equal(4, result, "copy length errno " + subscriber.zorerrno);
        check.equal("up 3", s(copy.msgContent), "copy content");
        check.equal("stock", s(about.topicName), "copy topic");
        check.equal(0, ZorInterfaceEx.zorDelPub(publisher, message("PQ", "", ""), topic("stock")),
                    "withdraw errno " + publisher.zorerrno);

        ZorMsgInfo cancel = message("SQ", "", "");
        cancel.corrMsgId = sub.msgId;
        check.equal(0, ZorInterfaceEx.zorDelSub(subscriber, cancel, topic("stock")), "cancel errno " + subscriber.zorerrno);
        check.equal(0, ZorInterfaceEx.zorPub(publisher, message("PQ", "quote", "down"), topic("stock")), "publish again");
        sleep(1000);
        check.equal(NO_MESSAGE, ZorInterfaceEx.zorGetSubMsgEx(subscriber, message("SQ", "", ""), new ZorPSInfo()),
                    "nothing after the cancel");
        ZorMsgInfo bad = message("PQ", "", "x");
        check.equal(-1, ZorInterfaceEx.zorPub(publisher, bad, topic("")), "empty topic");
        check.equal(3, publisher.zorerrno, "empty topic errno");
        logout(subscriber);
        logout(publisher);
    }

    static void threads() throws Exception {
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < sessionRows; ++t) {
            final String name = "thread" + t;
            threads.add(new Thread(() -> {
                ZorId id = login();
                for (int k = 0; k < 20; ++k) {
                    put(id, "DISKQ", name, name + "/" + k);
                    check.equal(name + "/" + k, get(id, "DISKQ", name), "own message back");
                }
                logout(id);
            }));
        }
        for (Thread thread : threads) {
            thread.start();
        }
        for (Thread thread : threads) {
            thread.join();
        }
    }

    static void nullArguments() {
        ZorId id = new ZorId();
        ZorMsgInfo info = new ZorMsgInfo();
        ZorMsgInfo noContent = new ZorMsgInfo();
        noContent.msgContent = null;
        record Case(String text, Runnable call) {}
        Case[] cases = {
            new Case("zorConn: zorId argument cannot be null", () -> ZorInterfaceEx.zorConn(null)),
            new Case("zorLogin: zorId argument cannot be null", () -> ZorInterfaceEx.zorLoginEx(null, 0)),
            new Case("zorGetMsg: msgInfo argument cannot be null", () -> ZorInterfaceEx.zorGetMsgEx(id, null)),
            new Case("zorPutMsg: msgContent field is null", () -> ZorInterfaceEx.zorPutMsg(id, noContent, 0)),
            new Case("zorGetEvent: rcvQName 's length cannot be 0",
                     () -> ZorInterfaceEx.zorGetEventEx(id, new byte[0], info, new ZorEventInfo())),
            new Case("zorGetSubMsg: psInfo argument cannot be null", () -> ZorInterfaceEx.zorGetSubMsgEx(id, info, null)),
            new Case("zorGetLocalNode: zorId argument cannot be null", () -> ZorInterfaceEx.zorGetLocalNode(null)),
            new Case("zorGetErr: zorId argument cannot be null", () -> ZorInterfaceEx.zorGetErrFromZOR(null)),
        };
        for (Case c : cases) {
            check.throwsNull(c.text(), c.call());
        }
    }

    static void sleep(long millis) {
        try {
            Thread.sleep(millis);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
