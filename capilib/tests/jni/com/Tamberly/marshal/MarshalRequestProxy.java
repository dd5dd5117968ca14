// Declares the native methods of com.Tamberly.marshal.MarshalRequestProxy that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.Tamberly.marshal;

public class MarshalRequestProxy {
    public native void SetTarget(Object a1);
    public native Object GetTarget();
    public native void SetOperation(String a1);
    public native String GetOperation();
    public native void SetClassName(String a1);
    public native String GetClassName();
    public native void SetArgList(Object[] a1);
    public native Object[] GetArgList();
    public native void SetReturnValue(Object a1);
    public native Object GetReturnValue();
    public native void SetReturnType(Object a1);
    public native Object GetReturnType();
    public native Object NewArg();
    public native Object NewArg2(String a1, int a2);
    public native void RunOperation(int a1);
}
