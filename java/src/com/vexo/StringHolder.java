package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class StringHolder {
    public String value;

    public StringHolder() {}

    public StringHolder(String value) {
        this.value = value;
    }
}
