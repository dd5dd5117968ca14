package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class OctetListHolder {
    public byte[] value;

    public OctetListHolder() {}

    public OctetListHolder(byte[] value) {
        this.value = value;
    }
}
