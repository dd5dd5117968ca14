package com.Tamberly;

/** The proxy base of the current package's generated proxies: asks the object behind the
 * proxy for another of its interfaces. */
public class VQSObjectNativeProxy extends VEXOProxy {
    static {
        com.vexo.Natives.loadBinding();
    }

    public VQSObjectNativeProxy() {}

    /** The object's implementation of the named interface, or null when it has none. */
    public native VQSObject queryInterface(String name) throws com.Tamberly.error.VEXOException;
}
