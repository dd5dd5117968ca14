package bridgetest;

/** The proxy of the native test class: the fallback after the missing NativeProxy class. */
public class ThingProxy extends com.Tamberly.VEXOProxy implements Thing, com.Tamberly.VQSObject {
    public ThingProxy() {}
}
