package com.Tamberly.vqx;

/**
 * The registry's proxy where the system looks for a plain ("Proxy") class: the marshaller's
 * natives hand their objects to Java that way, so {@code Marshaller.getInstance().GIGetVQX()}
 * gives one of these. It is the generated registry proxy under that name.
 */
public class VQXProxy extends VQXNativeProxy {
    public VQXProxy() {}
}
