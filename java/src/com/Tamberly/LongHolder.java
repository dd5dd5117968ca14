package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class LongHolder {
    public long value;

    public LongHolder() {}

    public LongHolder(long value) {
        this.value = value;
    }
}
