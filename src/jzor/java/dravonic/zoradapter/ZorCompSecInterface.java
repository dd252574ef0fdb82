package dravonic.zoradapter;

/**
 * Compression and encryption of byte arrays as the message path does them.
 * The output goes into outBuf; its length, as decimal digits, into the start
 * of outLen.
 */
public class ZorCompSecInterface {
    static {
        System.loadLibrary("jzor_adapter");
    }

    /** 0 compressed, 1 stored as it is, -1 failure, -200 out of memory. */
    public static native int zorCompData(byte[] in, int inLen, byte[] outBuf, byte[] outLen);
    public static native int zorDeCompData(byte[] in, int inLen, byte[] outBuf, byte[] outLen);
    public static native int zorEncryptData(String key, byte[] in, int inLen, byte[] outBuf, byte[] outLen);
    public static native int zorDecryptData(String key, byte[] in, int inLen, byte[] outBuf, byte[] outLen);
}
