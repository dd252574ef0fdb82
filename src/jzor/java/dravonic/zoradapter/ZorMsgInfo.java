package dravonic.zoradapter;

/** A message's attributes and content. Texts are bytes without a terminator. */
public class ZorMsgInfo {
    public byte[] versionId = new byte[0];
    public int msgType;
    public byte[] msgName = new byte[0];
    public byte[] usrContext = new byte[0];
    public boolean removeFileFlag;
    public boolean compressFlag;
    public boolean cryptFlag;
    public int priorNo = 4;
    public byte[] queName = new byte[0];
    public int expiry = -1;
    /** Bytes of msgContent to put; -1 for all of them. */
    public int msgLen = -1;
    public int reportType;
    public byte[] reportQName = new byte[0];
    public ZorMsgId corrMsgId = new ZorMsgId();
    public int logFlag;
    public int priority;
    public int orgMsgLen;
    public byte[] srcNode = new byte[0];
    public ZorMsgId msgId = new ZorMsgId();
    public short bigPktFlag;
    public byte[] msgContent = new byte[0];
}
