package com.vexo.marshal;

/** A marshal type of the system: the type of a marshalled value. Its methods are the system's natives. */
public class MarshalTypeProxy extends com.vexo.VEXOProxy {
    static {
        com.vexo.Natives.load();
    }

    protected MarshalTypeProxy() {}

    public native void SetTypeID(int id);

    public native int GetTypeID();

    public native void SetInterfaceName(String name);

    public native String GetInterfaceName();

    public native void SetSequenceType(MarshalTypeProxy element);

    public native MarshalTypeProxy GetSequenceType();
}
