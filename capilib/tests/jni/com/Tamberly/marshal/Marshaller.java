// Declares the native methods of com.Tamberly.marshal.Marshaller that the API library exports; the JNI name
// test compiles it with javac -h and compares the headers with the exports.
package com.Tamberly.marshal;

public class Marshaller {
    public static native Object intGetInstance();
}
