package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class CharHolder {
    public char value;

    public CharHolder() {}

    public CharHolder(char value) {
        this.value = value;
    }
}
