// Declares the native methods of com.vexo.marshal.MarshalParameterProxy that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.vexo.marshal;

public class MarshalParameterProxy {
    public native void SetLongValue(int a1);
    public native int GetLongValue();
    public native void SetUnsignedLongValue(int a1);
    public native int GetUnsignedLongValue();
    public native void SetLongLongValue(long a1);
    public native long GetLongLongValue();
    public native void SetUnsignedLongLongValue(long a1);
    public native long GetUnsignedLongLongValue();
    public native void SetShortValue(short a1);
    public native short GetShortValue();
    public native void SetUnsignedShortValue(char a1);
    public native char GetUnsignedShortValue();
    public native void SetBooleanValue(boolean a1);
    public native boolean GetBooleanValue();
    public native void SetCharValue(char a1);
    public native char GetCharValue();
    public native void SetOctetValue(byte a1);
    public native byte GetOctetValue();
    public native void SetFloatValue(float a1);
    public native float GetFloatValue();
    public native void SetDoubleValue(double a1);
    public native double GetDoubleValue();
    public native void SetStringValue(String a1);
    public native String GetStringValue();
    public native void SetInterfaceValue(Object a1);
    public native Object GetInterfaceValue();
    public native void SetAnyValue(Object a1);
    public native Object GetAnyValue();
    public native void SetSequenceValue(Object[] a1);
    public native Object[] GetSequenceValue();
    public native void SetOctetSequenceValue(byte[] a1);
    public native byte[] GetOctetSequenceValue();
    public native void SetName(String a1);
    public native String GetName();
    public native void SetType(Object a1);
    public native Object GetType();
    public native void SetFlags(int a1);
    public native int GetFlags();
}
