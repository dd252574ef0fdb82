package dravonic.zoradapter;

/**
 * The session form of the client API (many sessions in one process) through
 * libjzor_adapter. Each session must be used by one thread at a time.
 */
public class ZorInterfaceEx {
    static {
        System.loadLibrary("jzor_adapter");
    }

    /** Attaches the process once; the error number goes to zorId.zorerrno. */
    public static native int zorConn(ZorId zorId);
    public static native int zorDisconn(ZorId zorId);
    public static native int zorLoginEx(ZorId zorId, int prgType);
    public static native int zorLogoutEx(ZorId zorId);
    public static native int zorBegin(ZorId zorId);
    public static native int zorCommit(ZorId zorId);
    public static native int zorRollback(ZorId zorId);
    public static native int zorPutMsg(ZorId zorId, ZorMsgInfo msgInfo, int wait);
    public static native int zorGetEventEx(ZorId zorId, byte[] rcvQName, ZorMsgInfo msgInfo, ZorEventInfo eventInfo);
    /** The message's length, or -6 when the queue holds none. */
    public static native int zorGetMsgEx(ZorId zorId, ZorMsgInfo msgInfo);
    public static native byte[] zorGetLocalNode(ZorId zorId);
    public static native int zorPub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorDelPub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorSub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorDelSub(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    public static native int zorGetSubMsgEx(ZorId zorId, ZorMsgInfo msgInfo, ZorPSInfo psInfo);
    /** eventInfo may be null. */
    public static native int zorDelMsg(ZorId zorId, ZorMsgInfo msgInfo, ZorEventInfo eventInfo);
    public static native byte[] zorGetErrFromZOR(ZorId zorId);
}
