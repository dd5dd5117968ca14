package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class BooleanHolder {
    public boolean value;

    public BooleanHolder() {}

    public BooleanHolder(boolean value) {
        this.value = value;
    }
}
