// Declares the native methods of com.Tamberly.marshal.MarshalTypeProxy that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.Tamberly.marshal;

public class MarshalTypeProxy {
    public native void SetTypeID(int a1);
    public native int GetTypeID();
    public native void SetInterfaceName(String a1);
    public native String GetInterfaceName();
    public native void SetSequenceType(Object a1);
    public native Object GetSequenceType();
}
