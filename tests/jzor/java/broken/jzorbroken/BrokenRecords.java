package jzorbroken;

import dravonic.zoradapter.ZorId;
import dravonic.zoradapter.ZorInterface;
import dravonic.zoradapter.ZorMsgInfo;
import dravonic.zoradapter.ZorPSInfo;

/**
 * Each publish/subscribe call with a record class the adapter cannot read:
 * the JVM's NoSuchFieldError reaches Java and the call does nothing else.
 */
public final class BrokenRecords {
    interface Call {
        int run();
    }

    public static void main(String[] args) {
        ZorId id = new ZorId();
        ZorMsgInfo info = new ZorMsgInfo();
        ZorPSInfo ps = new ZorPSInfo();
        Call[] calls = {
            () -> ZorInterface.zorSub(id, info, ps),
            () -> ZorInterface.zorPub(id, info, ps),
            () -> ZorInterface.zorGetSubMsg(id, info, ps, 0),
        };
        int failed = 0;
        for (Call call : calls) {
            try {
                call.run();
                System.out.println("FAILED: no error");
                ++failed;
            } catch (NoSuchFieldError expected) {
                // the adapter printed which conversion failed
            }
        }
        System.out.println("jzor broken records: " + (calls.length - failed) + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
