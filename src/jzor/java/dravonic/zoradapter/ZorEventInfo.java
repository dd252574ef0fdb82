package dravonic.zoradapter;

/** An event record. */
public class ZorEventInfo {
    public int style;
    public int evTime;
    public byte[] evFlag = new byte[0];
    public byte[] reason = new byte[0];
}
