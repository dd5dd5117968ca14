package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class IntHolder {
    public int value;

    public IntHolder() {}

    public IntHolder(int value) {
        this.value = value;
    }
}
