package com.vexo.marshal;

/** A marshal parameter of the system: a named, typed value of a call between languages. Its methods are the system's natives. */
public class MarshalParameterProxy extends com.vexo.VEXOProxy implements MarshalParameter {
    static {
        com.vexo.Natives.load();
    }

    protected MarshalParameterProxy() {}

    public native void SetLongValue(int value);

    public native int GetLongValue();

    public native void SetUnsignedLongValue(int value);

    public native int GetUnsignedLongValue();

    public native void SetLongLongValue(long value);

    public native long GetLongLongValue();

    public native void SetUnsignedLongLongValue(long value);

    public native long GetUnsignedLongLongValue();

    public native void SetShortValue(short value);

    public native short GetShortValue();

    public native void SetUnsignedShortValue(char value);

    public native char GetUnsignedShortValue();

    public native void SetBooleanValue(boolean value);

    public native boolean GetBooleanValue();

    public native void SetCharValue(char value);

    public native char GetCharValue();

    public native void SetFloatValue(float value);

    public native float GetFloatValue();

    public native void SetDoubleValue(double value);

    public native double GetDoubleValue();

    public native void SetStringValue(String value);

    public native String GetStringValue();

    public native void SetInterfaceValue(Object value);

    public native Object GetInterfaceValue();

    public native void SetAnyValue(Object value);

    public native Object GetAnyValue();

    public native void SetSequenceValue(MarshalParameter[] value);

    public native MarshalParameter[] GetSequenceValue();

    public native void SetOctetSequenceValue(byte[] value);

    public native byte[] GetOctetSequenceValue();

    public native void SetName(String name);

    public native String GetName();

    public native void SetType(MarshalTypeProxy type);

    public native MarshalTypeProxy GetType();

    public native void SetFlags(int flags);

    public native int GetFlags();

    public native void SetOctetValue(byte value);

    public native byte GetOctetValue();
}
