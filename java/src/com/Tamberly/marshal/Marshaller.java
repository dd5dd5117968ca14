package com.Tamberly.marshal;

/** The marshaller of the system. */
public final class Marshaller {
    static {
        com.vexo.Natives.load();
    }

    private Marshaller() {}

    /** The marshaller, as a proxy of this package. */
    public static MarshallerProxy getInstance() {
        return (MarshallerProxy) intGetInstance();
    }

    private static native Object intGetInstance();
}
