package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class ShortListHolder {
    public short[] value;

    public ShortListHolder() {}

    public ShortListHolder(short[] value) {
        this.value = value;
    }
}
