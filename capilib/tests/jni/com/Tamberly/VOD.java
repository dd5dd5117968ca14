// Declares the native methods of com.Tamberly.VOD that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.Tamberly;

public class VOD {
    public static native Object getInstance();
    public static native void ClearProxy(Object a1);
    public static native Object getGlobalVQX();
    public static native int getVODVersion();
    public static native String getVQSClassName(Object a1, String a2);
    public static native String getLicenseAttributions();
    public static native int findRGB(String a1);
    public static native String getProgramName();
    public static native String getProgramVersion();
    public static native String getMinimumAPIVersion();
}
