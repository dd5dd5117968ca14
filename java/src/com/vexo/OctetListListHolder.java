package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class OctetListListHolder {
    public byte[][] value;

    public OctetListListHolder() {}

    public OctetListListHolder(byte[][] value) {
        this.value = value;
    }
}
