// Declares the native methods of com.Tamberly.marshal.MarshallerProxy that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.Tamberly.marshal;

public class MarshallerProxy {
    public native Object GIGetVQX();
    public native void GIRegisterListener(Object a1, int a2, int a3);
    public native void GIDeregisterListener(Object a1, int a2);
    public native void GINotifyListeners(Object a1);
    public native boolean GIIsListener(int a1);
    public native Object CreateRequest(Object a1, String a2, String a3);
    public native Object CreateRequestByID(int a1, int a2);
    public native Object CreateType();
}
