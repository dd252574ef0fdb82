package dravonic.zoradapter;

/** The local client API of a node (libZorapi) through libjzor_adapter. */
public class ZorInterface {
    static {
        System.loadLibrary("jzor_adapter");
    }

    public static native int zorIsStart();
    public static native void zorExportEnvVar(String name, String value);
    public static native int zorConn(ZorId zorId);
    public static native int zorDisconn(ZorId zorId);
    /** Logs in the calling thread. */
    public static native int zorLogin(ZorId zorId, int prgType);
    public static native int zorLogout(ZorId zorId);
    public static native int zorBegin(ZorId zorId);
    public static native int zorCommit(ZorId zorId);
    public static native int zorRollback(ZorId zorId);
    public static native int zorPutMsg(ZorId zorId, ZorMsgInfo msgInfo, int wait);
    public static native int zorGetMsg(ZorId zorId, ZorMsgInfo msgInfo, int wait);
    public static native int zorGetEvent(ZorId zorId, byte[] rcvQName, ZorMsgInfo msgInfo, ZorEventInfo eventInfo,
                                         int wait);
    public static native int zorTestLine(ZorId zorId, byte[] dest);
    public static native byte[] zorGetLocalNode(ZorId zorId);
    public static native int zorPub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorDelPub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorSub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorDelSub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorGetSubMsg(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo, int wait);
    /** eventInfo may be null. */
    public static native int zorDelMsg(ZorId zorId, ZorMsgInfo msgInfo, ZorEventInfo eventInfo);
    public static native int zorGetSndQStat(ZorId zorId, byte[] sndQName, int priorNo, int stat);
    public static native int zorGetRcvQStat(ZorId zorId, byte[] rcvQName, int stat);
    public static native byte[] zorGetErrFromZOR(ZorId zorId);
}
