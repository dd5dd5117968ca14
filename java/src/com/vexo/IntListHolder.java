package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class IntListHolder {
    public int[] value;

    public IntListHolder() {}

    public IntListHolder(int[] value) {
        this.value = value;
    }
}
