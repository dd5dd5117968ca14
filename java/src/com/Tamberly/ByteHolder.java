package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class ByteHolder {
    public byte value;

    public ByteHolder() {}

    public ByteHolder(byte value) {
        this.value = value;
    }
}
