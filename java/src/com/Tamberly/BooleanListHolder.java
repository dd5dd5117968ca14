package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class BooleanListHolder {
    public boolean[] value;

    public BooleanListHolder() {}

    public BooleanListHolder(boolean[] value) {
        this.value = value;
    }
}
