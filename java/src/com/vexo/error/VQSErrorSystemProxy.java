package com.vexo.error;

/** A copy of a thread's error system, carried by an exception. */
public class VQSErrorSystemProxy extends com.vexo.VEXOProxy implements VQSErrorSystem {
    protected VQSErrorSystemProxy() {}
}
