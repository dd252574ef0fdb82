package dravonic.zoradapter;

/** Publish/subscribe attributes. */
public class ZorPSInfo {
    public byte[] topicName = new byte[0];
    public int persistFlag;
    public int pubFlag;
    public int delFlag;
}
