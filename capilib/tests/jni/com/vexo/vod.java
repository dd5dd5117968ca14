// Declares the native methods of com.vexo.vod that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.vexo;

public class vod {
    public static native Object getInstance();
    public static native void ClearProxy(Object a1);
    public static native Object VQSGetGlobalVQX();
    public static native int VQSGetVODVersion();
    public static native String GetVQSClassName(Object a1, String a2);
    public static native String GetLicenseAttributions();
    public static native int FindRGB(String a1);
    public static native String GetProgramName();
    public static native String GetProgramVersion();
    public static native String GetMinimumAPIVersion();
}
