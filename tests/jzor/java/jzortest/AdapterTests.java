package jzortest;

import dravonic.zoradapter.ZorCompSecInterface;
import dravonic.zoradapter.ZorEventInfo;
import dravonic.zoradapter.ZorId;
import dravonic.zoradapter.ZorInterface;
import dravonic.zoradapter.ZorMsgId;
import dravonic.zoradapter.ZorMsgInfo;
import dravonic.zoradapter.ZorPSInfo;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * The adapter against a running node. Arguments: the file of the C
 * libraries' outputs, and the name of a configured queue of 40 characters.
 * The last probe message is left in that queue for the caller to read.
 */
public final class AdapterTests {
    private static final int NO_WAIT = -100;
    private static final Checks check = new Checks();

    public static void main(String[] args) throws Exception {
        final List<String> expected = Files.readAllLines(Path.of(args[0]));
        final String queue40 = args[1];
        check.run("node queries", AdapterTests::nodeQueries);
        check.run("buffer messages", AdapterTests::bufferMessages);
        check.run("record cuts", () -> recordCuts(queue40));
        check.run("file messages", AdapterTests::fileMessages);
        check.run("transactions", AdapterTests::transactions);
        check.run("events", AdapterTests::events);
        check.run("delete and statistics", AdapterTests::deleteAndStatistics);
        check.run("publish and subscribe", AdapterTests::publishSubscribe);
        check.run("error texts", AdapterTests::errorTexts);
        check.run("null arguments", AdapterTests::nullArguments);
        check.run("threads", AdapterTests::threads);
        check.run("login on another thread", AdapterTests::loginOnAnotherThread);
        check.run("library outputs", () -> libraryOutputs(expected));
        check.run("compression and encryption edges", AdapterTests::compSecEdges);
        check.run("probe left for the caller", () -> leaveProbe(queue40));
        System.exit(check.finish());
    }

    static byte[] b(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    static String s(byte[] bytes) {
        return new String(bytes, StandardCharsets.ISO_8859_1);
    }

    static ZorId login() {
        ZorId id = new ZorId();
        check.equal(0, ZorInterface.zorLogin(id, 0), "login");
        return id;
    }

    static void logout(ZorId id) {
        check.equal(0, ZorInterface.zorLogout(id), "logout");
    }

    static ZorMsgInfo message(String queue, String name, byte[] content) {
        ZorMsgInfo info = new ZorMsgInfo();
        info.queName = b(queue);
        info.msgName = b(name);
        info.msgContent = content;
        return info;
    }

    static ZorMsgInfo selection(String queue, String name) {
        return message(queue, name, new byte[0]);
    }

    static void put(ZorId id, ZorMsgInfo info) {
        check.equal(0, ZorInterface.zorPutMsg(id, info, 120), "put to " + s(info.queName) + " errno " + id.zorerrno);
    }

    static byte[] take(ZorId id, String queue, String name) {
        ZorMsgInfo info = selection(queue, name);
        check.equal(0, ZorInterface.zorGetMsg(id, info, NO_WAIT), "get " + name + " errno " + id.zorerrno);
        return info.msgContent;
    }

    static byte[] pattern(int size, int seed) {
        byte[] bytes = new byte[size];
        for (int k = 0; k < size; ++k) {
            bytes[k] = (byte) (k * 131 + seed * 7);
        }
        return bytes;
    }

    static String repeat(char c, int count) {
        return String.valueOf(c).repeat(count);
    }

    static void nodeQueries() {
        check.equal(0, ZorInterface.zorIsStart(), "kernel runs");
        ZorId attach = new ZorId();
        check.equal(0, ZorInterface.zorConn(attach), "attach");
        ZorId id = login();
        check.equal(-1, ZorInterface.zorDisconn(attach), "no detach while a login exists");
        check.equal(27, attach.zorerrno, "its error");
        check.equal("LOCAL", s(ZorInterface.zorGetLocalNode(id)), "local node");
        check.equal(-1, ZorInterface.zorTestLine(id, b("NOWHERE")), "line to an unknown node");
        check.equal(38, id.zorerrno, "its error");
        ZorId second = new ZorId();
        check.equal(-1, ZorInterface.zorLogin(second, 0), "a second login of the thread");
        check.equal(27, second.zorerrno, "its error");
        logout(id);
        check.equal(-1, id.rgsLoc, "the row is gone after logout");
        check.that(ZorInterface.zorGetLocalNode(id) == null, "no node name without a login");
    }

    static void bufferMessages() {
        ZorId id = login();
        check.that(id.rgsLoc >= 0 && id.prgPid == ProcessHandle.current().pid(), "login record written back");
        byte[] body = pattern(3000, 1);
        ZorMsgInfo info = message("LOCALQ", "jbuf", body);
        put(id, info);
        check.equal(3000, info.msgLen, "msgLen -1 sends the whole array");
        check.equal("630", s(info.versionId), "versionId");
        check.equal("LOCAL", s(info.srcNode), "srcNode");
        check.that(info.msgId.time != 0 && info.msgId.id != 0, "msgId written into the existing object");

        ZorMsgInfo got = selection("LOCALQ", "");
        got.msgId = info.msgId;
        check.equal(0, ZorInterface.zorGetMsg(id, got, NO_WAIT), "get by msgId");
        check.that(Arrays.equals(body, got.msgContent), "content round trip");
        check.equal("jbuf", s(got.msgName), "msgName");
        check.equal(3000, got.msgLen, "msgLen of the get");
        check.that(Arrays.equals(id.msgContentBuf, new byte[4]) == false, "content handle carried in the ZorId");

        record Cut(int msgLen, String stored) {}
        for (Cut cut : new Cut[] {new Cut(4, "abcd"), new Cut(0, ""), new Cut(10, "abcdefghij"),
                                  new Cut(11, "abcdefghij"), new Cut(-7, "abcdefghij")}) {
            ZorMsgInfo part = message("LOCALQ", "jcut", b("abcdefghij"));
            part.msgLen = cut.msgLen();
            put(id, part);
            check.equal(cut.stored().length(), part.msgLen, "msgLen " + cut.msgLen() + " written back");
            check.equal(cut.stored(), s(take(id, "LOCALQ", "jcut")), "msgLen " + cut.msgLen() + " stored");
        }

        ZorMsgInfo none = selection("LOCALQ", "jbuf");
        none.msgContent = b("kept");
        check.equal(-1, ZorInterface.zorGetMsg(id, none, NO_WAIT), "get from an empty queue");
        check.equal(41, id.zorerrno, "its error");
        check.equal("kept", s(none.msgContent), "a failed get leaves msgContent");

        // A forged content handle is refused by the library, never followed.
        id.msgContentBuf = new byte[] {0x11, 0x22, 0x33, 0x44};
        put(id, message("LOCALQ", "jforged", b("x")));
        check.equal("x", s(take(id, "LOCALQ", "jforged")), "get with a forged handle");
        logout(id);
    }

    static void recordCuts(String queue40) {
        ZorId id = login();
        ZorMsgInfo info = probe(queue40);
        put(id, info);
        check.equal(queue40, s(info.queName), "a 50-byte queName reaches the API cut to 40");
        check.equal(repeat('n', 48), s(info.msgName), "msgName cut to 48");
        check.equal(repeat('u', 64), s(info.usrContext), "usrContext cut to 64");
        check.equal(repeat('r', 40), s(info.reportQName), "reportQName cut to 40");
        check.equal(4000, info.orgMsgLen, "orgMsgLen");
        // A local queue is never compressed: the flag comes back cleared.
        check.that(!info.compressFlag && !info.cryptFlag && info.removeFileFlag, "booleans written back");

        ZorMsgInfo got = selection(queue40 + "XXXXXXXXXX", "");
        check.equal(0, ZorInterface.zorGetMsg(id, got, NO_WAIT), "get it back");
        check.that(Arrays.equals(probe(queue40).msgContent, got.msgContent), "content uncompressed");
        check.equal(repeat('n', 48), s(got.msgName), "msgName stored");
        check.equal(repeat('u', 64), s(got.usrContext), "usrContext stored");
        check.equal(7, got.priorNo, "priorNo");
        check.equal(3, got.priority, "priority");
        check.equal(-1, got.expiry, "no expiry");
        check.equal(4000, got.msgLen, "msgLen of the get");
        logout(id);
    }

    /** Every text longer than its field; PriorNo 7, Priority 3, the booleans set. */
    static ZorMsgInfo probe(String queue40) {
        ZorMsgInfo info = message(queue40 + "EXTRA12345", repeat('n', 60), b(repeat('z', 4000)));
        info.usrContext = b(repeat('u', 70));
        info.reportQName = b(repeat('r', 50));
        info.compressFlag = true;
        info.removeFileFlag = true;
        info.priorNo = 7;
        info.priority = 3;
        info.versionId = b("9999999");
        return info;
    }

    static void leaveProbe(String queue40) {
        ZorId id = login();
        put(id, probe(queue40));
        logout(id);
    }

    static void fileMessages() throws Exception {
        Path files = Path.of(System.getenv("ZORFILESDIR"));
        byte[] payload = pattern(5000, 9);
        Files.write(files.resolve("jreport.dat"), payload);
        ZorId id = login();
        ZorMsgInfo info = message("LOCALQ", "jfile", b("jreport.dat jcopy.dat"));
        info.msgType = 1;
        put(id, info);
        ZorMsgInfo got = selection("LOCALQ", "jfile");
        check.equal(0, ZorInterface.zorGetMsg(id, got, NO_WAIT), "get the file message");
        check.equal(1, got.msgType, "msgType");
        check.that(s(got.msgContent).contains("jcopy.dat"), "names in the content: " + s(got.msgContent));
        check.that(Arrays.equals(payload, Files.readAllBytes(files.resolve("jcopy.dat"))), "the file arrived");
        logout(id);
    }

    static void transactions() {
        ZorId id = login();
        check.equal(0, ZorInterface.zorBegin(id), "begin");
        check.equal(1, id.transFlag, "transFlag inside");
        put(id, message("LOCALQ", "jtx", b("rolled back")));
        check.equal(0, ZorInterface.zorRollback(id), "rollback");
        check.equal(0, id.transFlag, "transFlag after");
        ZorMsgInfo none = selection("LOCALQ", "jtx");
        check.equal(-1, ZorInterface.zorGetMsg(id, none, NO_WAIT), "a rolled-back put is not there");

        check.equal(0, ZorInterface.zorBegin(id), "begin");
        put(id, message("LOCALQ", "jtx", b("committed")));
        check.equal(0, ZorInterface.zorCommit(id), "commit");
        check.equal(0, ZorInterface.zorBegin(id), "begin");
        check.equal("committed", s(take(id, "LOCALQ", "jtx")), "a committed put is there");
        check.equal(0, ZorInterface.zorRollback(id), "rollback of the get");
        check.equal("committed", s(take(id, "LOCALQ", "jtx")), "a rolled-back get returns the message");
        check.equal(-1, ZorInterface.zorCommit(id), "commit outside a transaction");
        check.equal(37, id.zorerrno, "its error");
        logout(id);
    }

    /** Event messages come only from other nodes: EventTests covers them on a stand-in kernel. */
    static void events() {
        ZorId id = login();
        put(id, message("LOCALQ", "jnotevent", b("plain")));
        ZorEventInfo selector = new ZorEventInfo();
        selector.style = 16;
        selector.evFlag = b("0333");
        selector.reason = b("kept");
        check.equal(-1, ZorInterface.zorGetEvent(id, b("LOCALQ"), selection("", ""), selector, NO_WAIT),
                    "a buffer message is not taken as an event");
        check.equal(41, id.zorerrno, "its error");
        check.equal("kept", s(selector.reason), "the selector written back");
        check.equal(-1, ZorInterface.zorDelMsg(id, selection("LOCALQ", ""), selector), "no event to delete");
        check.equal(41, id.zorerrno, "its error");
        check.equal(0, ZorInterface.zorDelMsg(id, selection("LOCALQ", "jnotevent"), null), "delete the message");
        logout(id);
    }

    static void deleteAndStatistics() {
        ZorId id = login();
        for (int k = 0; k < 3; ++k) {
            put(id, message("DISKQ", "jstat" + k, b("s")));
        }
        check.equal(3, ZorInterface.zorGetRcvQStat(id, b("DISKQ"), 1), "ready to get");
        check.equal(-1, ZorInterface.zorGetRcvQStat(id, b("NOQ"), 1), "no such queue");
        check.equal(32, id.zorerrno, "its error");
        check.equal(-1, ZorInterface.zorGetSndQStat(id, b("NOQ"), -1, -1), "no such send queue");
        check.equal(0, ZorInterface.zorDelMsg(id, selection("DISKQ", "jstat1"), null), "delete by name alone");
        check.equal(2, ZorInterface.zorGetRcvQStat(id, b("DISKQ"), 1), "one gone");
        check.equal(0, ZorInterface.zorDelMsg(id, selection("DISKQ", "jstat*"), null), "delete pattern");
        check.equal(0, ZorInterface.zorGetRcvQStat(id, b("DISKQ"), 1), "all gone");
        check.equal(-1, ZorInterface.zorDelMsg(id, selection("DISKQ", "jstat*"), null), "nothing left");
        check.equal(41, id.zorerrno, "its error");
        logout(id);
    }

    static ZorPSInfo topic(String name) {
        ZorPSInfo ps = new ZorPSInfo();
        ps.topicName = b(name);
        return ps;
    }

    static void publishSubscribe() throws Exception {
        ZorId id = login();
        ZorMsgInfo sub = selection("SQ", "jsub");
        check.equal(0, ZorInterface.zorSub(id, sub, topic("news/sport")), "subscribe errno " + id.zorerrno);
        check.that(!Arrays.equals(id.topic, new byte[4]), "subscription handle carried in the ZorId");
        ZorMsgInfo pub = message("PQ", "jpub", b("goal"));
        check.equal(0, ZorInterface.zorPub(id, pub, topic("news/sport")), "publish errno " + id.zorerrno);
        check.equal(4, pub.msgLen, "msgLen of the publication");

        int waiting = 0;
        for (int k = 0; k < 100 && waiting == 0; ++k) {
            waiting = ZorInterface.zorGetRcvQStat(id, b("SQ"), -1);
            Thread.sleep(100);
        }
        check.equal(1, waiting, "one copy in the subscription queue");
        ZorMsgInfo got = selection("SQ", "");
        ZorPSInfo gotTopic = topic("");
        check.equal(0, ZorInterface.zorGetSubMsg(id, got, gotTopic, NO_WAIT), "the copy arrives errno " + id.zorerrno);
        check.equal("goal", s(got.msgContent), "its content");
        check.equal("news/sport", s(gotTopic.topicName), "its topic");
        check.equal(sub.msgId.time, got.corrMsgId.time, "it names the subscription");

        ZorMsgInfo cancel = selection("SQ", "");
        cancel.corrMsgId = sub.msgId;
        check.equal(0, ZorInterface.zorDelSub(id, cancel, topic("news/sport")), "unsubscribe errno " + id.zorerrno);
        ZorMsgInfo withdraw = selection("PQ", "");
        withdraw.corrMsgId = pub.msgId;
        check.equal(0, ZorInterface.zorDelPub(id, withdraw, topic("news/sport")), "withdraw errno " + id.zorerrno);
        check.equal(-1, ZorInterface.zorPub(id, message("PQ", "j", b("x")), topic("")), "publish without a topic");
        check.equal(40, id.zorerrno, "its error");
        logout(id);
    }

    static void errorTexts() {
        // 0 is GBK for "the system runs normally".
        String normal = "\u7cfb\u7edf\u8fd0\u884c\u6b63\u5e38";
        check.equal(normal, new String(ZorInterface.zorGetErrFromZOR(new ZorId()), Charset.forName("GBK")), "text of 0");
        ZorId id = login();
        check.equal(-1, ZorInterface.zorPutMsg(id, message("NOQ", "j", b("x")), 120), "put to no queue");
        check.equal("QueName is invalid", s(ZorInterface.zorGetErrFromZOR(id)), "text of 32");
        logout(id);
    }

    interface NativeCall {
        void run();
    }

    static void nullArguments() {
        ZorId id = new ZorId();
        ZorMsgInfo info = new ZorMsgInfo();
        ZorMsgInfo noContent = new ZorMsgInfo();
        noContent.msgContent = null;
        ZorEventInfo event = new ZorEventInfo();
        ZorPSInfo ps = new ZorPSInfo();
        byte[] buffer = new byte[10];
        record Case(String text, NativeCall call) {}
        Case[] cases = {
            new Case("zorConn: zorId argument cannot be null", () -> ZorInterface.zorConn(null)),
            new Case("zorLogin: zorId argument cannot be null", () -> ZorInterface.zorLogin(null, 0)),
            new Case("zorGetErr: zorId argument cannot be null", () -> ZorInterface.zorGetErrFromZOR(null)),
            new Case("zorPutMsg: msgInfo argument cannot be null", () -> ZorInterface.zorPutMsg(id, null, 0)),
            new Case("zorPutMsg: msgContent field is null", () -> ZorInterface.zorPutMsg(id, noContent, 0)),
            new Case("zorPub: msgContent field is null", () -> ZorInterface.zorPub(id, noContent, ps)),
            new Case("zorPub: psInfo argument cannot be null", () -> ZorInterface.zorPub(id, info, null)),
            new Case("zorGetSubMsg: psInfo argument cannot be null", () -> ZorInterface.zorGetSubMsg(id, info, null, 0)),
            new Case("zorGetEvent: zorId argument cannot be null",
                     () -> ZorInterface.zorGetEvent(null, null, null, null, 0)),
            new Case("zorGetEvent: rcvQName argument cannot be null",
                     () -> ZorInterface.zorGetEvent(id, null, null, null, 0)),
            new Case("zorGetEvent: rcvQName 's length cannot be 0",
                     () -> ZorInterface.zorGetEvent(id, new byte[0], null, null, 0)),
            new Case("zorGetEvent: msgInfo argument cannot be null",
                     () -> ZorInterface.zorGetEvent(id, b("Q"), null, null, 0)),
            new Case("zorGetEvent: eventInfo argument cannot be null",
                     () -> ZorInterface.zorGetEvent(id, b("Q"), info, null, 0)),
            new Case("zorTestLine: dest argument cannot be null", () -> ZorInterface.zorTestLine(id, null)),
            new Case("zorTestLine: dest's length cannot be zero", () -> ZorInterface.zorTestLine(id, new byte[0])),
            new Case("zorDelMsg: msgInfo argument cannot be null", () -> ZorInterface.zorDelMsg(id, null, event)),
            new Case("zorGetRcvQStat: rcvQName argument cannot be null",
                     () -> ZorInterface.zorGetRcvQStat(id, null, 0)),
            new Case("zorExportEnvVar: value argument cannot be null",
                     () -> ZorInterface.zorExportEnvVar("JZOR", null)),
            new Case("zorCompData: outLen argument cannot be null",
                     () -> ZorCompSecInterface.zorCompData(buffer, 10, buffer, null)),
            new Case("zorEncryptData: key argument cannot be null",
                     () -> ZorCompSecInterface.zorEncryptData(null, buffer, 10, buffer, buffer)),
        };
        for (Case c : cases) {
            check.throwsNull(c.text(), c.call()::run);
        }
    }

    static void threads() throws Exception {
        final int count = 4;
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < count; ++t) {
            final int me = t;
            threads.add(new Thread(() -> {
                ZorId id = login();
                for (int k = 0; k < 20; ++k) {
                    byte[] body = pattern(100 + k, me);
                    put(id, message("LOCALQ", "jthread" + me + "-" + k, body));
                    check.that(Arrays.equals(body, take(id, "LOCALQ", "jthread" + me + "-" + k)),
                               "thread " + me + " message " + k);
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

    static void loginOnAnotherThread() throws Exception {
        ZorId id = login();
        int[] results = new int[4];
        Thread other = new Thread(() -> {
            // The record's thread id is what the library checks.
            results[0] = ZorInterface.zorPutMsg(id, message("LOCALQ", "jother", b("o")), 120);
            ZorId forged = new ZorId();
            forged.prgPid = id.prgPid;
            forged.rgsLoc = id.rgsLoc;
            forged.threadId = new byte[] {1, 0, 0, 0};
            results[1] = ZorInterface.zorPutMsg(forged, message("LOCALQ", "jother", b("f")), 120);
            results[2] = forged.zorerrno;
            ZorId mine = new ZorId();
            results[3] = ZorInterface.zorLogin(mine, 0);
            ZorInterface.zorLogout(mine);
        });
        other.start();
        other.join();
        check.equal(0, results[0], "an unchanged ZorId works from another thread");
        check.equal(-1, results[1], "a ZorId with another thread id is refused");
        check.equal(24, results[2], "its error");
        check.equal(0, results[3], "the other thread logs in on its own");
        check.equal("o", s(take(id, "LOCALQ", "jother")), "only the real put arrived");
        logout(id);
    }

    static byte[] hex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int k = 0; k < bytes.length; ++k) {
            bytes[k] = (byte) Integer.parseInt(text.substring(2 * k, 2 * k + 2), 16);
        }
        return bytes;
    }

    /** The length written into outLen: its leading decimal digits. */
    static int length(byte[] outLen) {
        int value = 0;
        for (byte digit : outLen) {
            if (digit < '0' || digit > '9') {
                break;
            }
            value = value * 10 + (digit - '0');
        }
        return value;
    }

    /** Lines "encrypt KEY IN OUT" and "compress IN OUT" in hex, made by the C libraries. */
    static void libraryOutputs(List<String> lines) {
        int seen = 0;
        for (String line : lines) {
            String[] f = line.split(" ");
            boolean encrypt = f[0].equals("encrypt");
            byte[] in = hex(encrypt ? f[2] : f[1]);
            byte[] want = hex(encrypt ? f[3] : f[2]);
            byte[] out = new byte[in.length + 64];
            byte[] outLen = new byte[12];
            int result = encrypt ? ZorCompSecInterface.zorEncryptData(f[1], in, in.length, out, outLen)
                                 : ZorCompSecInterface.zorCompData(in, in.length, out, outLen);
            check.equal(0, result, line.substring(0, Math.min(line.length(), 40)));
            check.that(Arrays.equals(want, Arrays.copyOf(out, length(outLen))), "output as the C library's: " + f[0]);
            byte[] back = new byte[in.length];
            byte[] backLen = new byte[12];
            result = encrypt ? ZorCompSecInterface.zorDecryptData(f[1], out, length(outLen), back, backLen)
                             : ZorCompSecInterface.zorDeCompData(out, length(outLen), back, backLen);
            check.equal(0, result, "reverse of " + f[0]);
            check.that(Arrays.equals(in, Arrays.copyOf(back, length(backLen))), "round trip of " + f[0]);
            ++seen;
        }
        check.that(seen >= 4, "library cases read: " + seen);
    }

    static void compSecEdges() {
        byte[] noise = new byte[100];
        new Random(5).nextBytes(noise);
        byte[] out = new byte[100];
        byte[] outLen = new byte[5];
        check.equal(1, ZorCompSecInterface.zorCompData(noise, 100, out, outLen), "incompressible data is kept");
        check.that(Arrays.equals(noise, out), "outBuf holds the input");
        check.equal("100", s(Arrays.copyOf(outLen, 3)), "outLen starts with 1, 0, 0");
        check.equal(-1, ZorCompSecInterface.zorCompData(noise, 100, new byte[50], outLen), "a 50-byte outBuf");
        check.equal(-1, ZorCompSecInterface.zorCompData(noise, 100, out, new byte[2]), "a 2-byte outLen");
        check.equal(-1, ZorCompSecInterface.zorEncryptData("k", noise, -1, out, outLen), "negative inLen");
        check.equal(-1, ZorCompSecInterface.zorDeCompData(noise, 100, out, outLen), "not compressed data");

        String longKey = "twenty-characters-k-and a tail that does not count";
        byte[] secret = new byte[200];
        byte[] sealed = new byte[208];
        byte[] opened = new byte[208];
        check.equal(0, ZorCompSecInterface.zorEncryptData(longKey, noise, 100, sealed, outLen), "encrypt");
        int sealedLength = length(outLen);
        check.equal(104, sealedLength, "padded to whole blocks");
        check.equal(0, ZorCompSecInterface.zorDecryptData(longKey.substring(0, 20), sealed, sealedLength, opened, outLen),
                    "only the first 20 characters of the key count");
        check.that(Arrays.equals(noise, Arrays.copyOf(opened, length(outLen))), "decrypted");
        check.equal(-1, ZorCompSecInterface.zorDecryptData("other", sealed, sealedLength, opened, outLen), "wrong key");
        // The library writes the padding whatever outBuf's length; the short
        // array is refused, never overrun.
        check.equal(-1, ZorCompSecInterface.zorEncryptData("k", secret, 200, new byte[200], outLen), "outBuf < padded");
    }
}
