import dravonic.zoradapter.ZorId;
import dravonic.zoradapter.ZorInterface;
import dravonic.zoradapter.ZorMsgInfo;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A Java application as one builds it against an installed zor: compiled
 * with only the installed zoradapter.jar on the class path, it puts a message
 * on a queue of the running node and gets it back. Argument: the queue.
 * Exits 0 when the message came back whole.
 */
public final class InstalledAdapter {
    private static final int NO_WAIT = -100;

    private static byte[] bytes(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static void require(boolean ok, String what, ZorId id) {
        if (!ok) {
            System.err.println(what + " failed: zorerrno " + id.zorerrno);
            System.exit(1);
        }
    }

    public static void main(String[] args) {
        final String queue = args[0];
        final ZorId id = new ZorId();
        require(ZorInterface.zorLogin(id, 0) == 0, "login", id);

        final byte[] body = bytes("from the installed adapter " + ProcessHandle.current().pid());
        final ZorMsgInfo put = new ZorMsgInfo();
        put.queName = bytes(queue);
        put.msgName = bytes("installed");
        put.msgContent = body;
        require(ZorInterface.zorPutMsg(id, put, 60) == 0, "put", id);

        final ZorMsgInfo got = new ZorMsgInfo();
        got.queName = bytes(queue);
        got.msgName = bytes("installed");
        require(ZorInterface.zorGetMsg(id, got, NO_WAIT) == 0, "get", id);
        require(Arrays.equals(body, got.msgContent), "the round trip of the body", id);

        require(ZorInterface.zorLogout(id) == 0, "logout", id);
        System.out.println("put and got " + body.length + " bytes on " + queue);
    }
}
