package com.Tamberly.error;

/** A copy of a thread's error system, carried by an exception. */
public class VQSErrorSystemProxy extends com.Tamberly.VEXOProxy implements VQSErrorSystem {
    protected VQSErrorSystemProxy() {}
}
