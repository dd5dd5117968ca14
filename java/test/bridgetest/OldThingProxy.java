package bridgetest;

/** A proxy of the older package form, for handles set by hand. */
public class OldThingProxy extends com.vexo.VEXOProxy implements com.vexo.VQSObject {
    public OldThingProxy() {}
}
