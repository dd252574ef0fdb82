package dravonic.zoradapter;

/** One login: pass it unchanged from zorLogin to every call and to zorLogout. */
public class ZorId {
    public int zorerrno;
    public int prgPid;
    public int prgType;
    public int rgsLoc = -1;
    public byte[] threadId = new byte[4];
    public int transFlag;
    public int transType;
    // Library-owned memory of the login, carried between calls.
    public byte[] msgContentBuf = new byte[4];
    public byte[] topic = new byte[4];
    public byte[] jmsproperty = new byte[4];
}
