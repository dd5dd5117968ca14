package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class ShortHolder {
    public short value;

    public ShortHolder() {}

    public ShortHolder(short value) {
        this.value = value;
    }
}
