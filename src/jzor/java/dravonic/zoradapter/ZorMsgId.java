package dravonic.zoradapter;

/** A message id. */
public class ZorMsgId {
    public int time;
    public short id;
    public short rgsLoc;
}
