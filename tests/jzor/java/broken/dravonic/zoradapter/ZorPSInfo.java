package dravonic.zoradapter;

/** A ZorPSInfo of another version: delFlag is missing, topicName has the wrong type. */
public class ZorPSInfo {
    public String topicName = "news";
    public int persistFlag;
    public int pubFlag;
}
