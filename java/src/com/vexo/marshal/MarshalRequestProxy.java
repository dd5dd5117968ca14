package com.vexo.marshal;

/** A marshal request of the system: a call of an operation on a target, with its arguments and result. Its methods are the system's natives. */
public class MarshalRequestProxy extends com.vexo.VEXOProxy {
    static {
        com.vexo.Natives.load();
    }

    protected MarshalRequestProxy() {}

    public native void SetTarget(Object target);

    public native Object GetTarget();

    public native void SetOperation(String operation);

    public native String GetOperation();

    public native void SetClassName(String className);

    public native String GetClassName();

    public native void SetArgList(MarshalParameter[] list);

    public native MarshalParameter[] GetArgList();

    public native void SetReturnValue(MarshalParameter value);

    public native MarshalParameter GetReturnValue();

    public native void SetReturnType(MarshalTypeProxy type);

    public native MarshalTypeProxy GetReturnType();

    public native MarshalParameter NewArg();

    public native MarshalParameter NewArg2(String name, int flags);

    public native void RunOperation(int callFlags);
}
