package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class CharListHolder {
    public char[] value;

    public CharListHolder() {}

    public CharListHolder(char[] value) {
        this.value = value;
    }
}
