package jzortest;

import dravonic.zoradapter.ZorEventInfo;
import dravonic.zoradapter.ZorId;
import dravonic.zoradapter.ZorInterface;
import dravonic.zoradapter.ZorInterfaceEx;
import dravonic.zoradapter.ZorMsgInfo;
import dravonic.zoradapter.ZorPSInfo;

import java.nio.charset.StandardCharsets;

/**
 * The adapter against a stand-in kernel that delivers what no single node
 * makes yet (events, a subscription message with every publish/subscribe
 * field) and records the put the adapter sends. The order of the calls is
 * the stand-in's script. With the argument "session" only the events are
 * got, through the session class.
 */
public final class EventTests {
    private static final Checks check = new Checks();

    static byte[] b(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    static String s(byte[] bytes) {
        return new String(bytes, StandardCharsets.ISO_8859_1);
    }

    interface EventGet {
        int get(ZorId id, byte[] rcvQName, ZorMsgInfo info, ZorEventInfo event);
    }

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("session")) {
            ZorId process = new ZorId();
            check.equal(0, ZorInterfaceEx.zorConn(process), "attach");
            ZorId id = new ZorId();
            check.equal(0, ZorInterfaceEx.zorLoginEx(id, 7), "session login errno " + id.zorerrno);
            check.run("session events", () -> events(id, ZorInterfaceEx::zorGetEventEx));
            check.equal(0, ZorInterfaceEx.zorLogoutEx(id), "session logout");
            check.equal(0, ZorInterfaceEx.zorDisconn(process), "detach");
            System.exit(check.finish());
        }
        ZorId id = new ZorId();
        check.equal(0, ZorInterface.zorLogin(id, 7), "login errno " + id.zorerrno);
        check.run("events", () -> events(id, (login, queue, info, event) ->
                                                 ZorInterface.zorGetEvent(login, queue, info, event, 7)));
        check.run("recorded put", () -> recordedPut(id));
        check.run("subscription message", () -> subscriptionMessage(id));
        check.equal(0, ZorInterface.zorLogout(id), "logout");
        System.exit(check.finish());
    }

    static void events(ZorId id, EventGet get) {
        record Expected(int style, String reason, String name, String content) {}
        for (Expected want : new Expected[] {new Expected(1, "plain", "mine", ""),
                                             new Expected(2, "whole", "about", "carried content")}) {
            ZorMsgInfo info = new ZorMsgInfo();
            info.msgName = b("mine");
            info.msgContent = b("old");
            ZorEventInfo event = new ZorEventInfo();
            event.evFlag = b("0221");
            check.equal(0, get.get(id, b("LQ1"), info, event),
                        "event " + want.style() + " errno " + id.zorerrno);
            check.equal(want.style(), event.style, "style");
            check.equal(1000, event.evTime, "evTime");
            check.equal("0221", s(event.evFlag), "evFlag");
            check.equal(want.reason(), s(event.reason), "reason");
            check.equal(want.name(), s(info.msgName), "msgName");
            check.equal(want.content(), s(info.msgContent), "content");
        }
    }

    static void recordedPut(ZorId id) {
        ZorMsgInfo info = new ZorMsgInfo();
        info.queName = b("LQ1");
        info.msgName = b("n".repeat(60));
        info.usrContext = b("u".repeat(70));
        info.reportQName = b("r".repeat(50));
        info.versionId = b("VERSION");
        info.removeFileFlag = true;
        info.priorNo = 7;
        info.priority = 3;
        info.reportType = 0x30;
        info.corrMsgId.time = 77;
        info.corrMsgId.id = (short) 0xfffe;
        info.corrMsgId.rgsLoc = 6;
        info.msgContent = b("0123456789");
        info.msgLen = 6;
        check.equal(0, ZorInterface.zorPutMsg(id, info, 120), "put errno " + id.zorerrno);
        check.equal(6, info.msgLen, "msgLen");
        check.equal((short) 0xfffe, info.corrMsgId.id, "an id above 32767 comes back as it went");
    }

    static void subscriptionMessage(ZorId id) {
        ZorMsgInfo info = new ZorMsgInfo();
        info.queName = b("LQ1");
        ZorPSInfo ps = new ZorPSInfo();
        check.equal(0, ZorInterface.zorGetSubMsg(id, info, ps, 7), "get errno " + id.zorerrno);
        check.equal("news/sport/" + "t".repeat(245), s(ps.topicName), "topicName of 256 characters");
        check.equal(1, ps.persistFlag, "persistFlag");
        check.equal(1, ps.pubFlag, "pubFlag");
        check.equal(0, ps.delFlag, "delFlag");
        check.equal("copy", s(info.msgContent), "content");
    }
}
