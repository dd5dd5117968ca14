package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class LongListHolder {
    public long[] value;

    public LongListHolder() {}

    public LongListHolder(long[] value) {
        this.value = value;
    }
}
