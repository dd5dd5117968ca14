package com.Tamberly;

/**
 * The Java side of an object of the system (of its package form). It holds a handle of the system's table of
 * native objects (never an address); 0 once the object was given up.
 */
public abstract class VEXOProxy implements VQSObject {
    private long cObject;
    private boolean counted;

    protected VEXOProxy() {}

    /** The handle of the native object, or 0. */
    public synchronized long Proxy_GetCObject() {
        return cObject;
    }

    /** Sets the handle and whether the proxy holds a reference to the native object. */
    public synchronized void Proxy_SetCObject(long handle, boolean holdsReference) {
        cObject = handle;
        counted = holdsReference;
    }

    /** Whether the proxy holds a reference to its native object. */
    public synchronized boolean holdsReference() {
        return counted;
    }
}
