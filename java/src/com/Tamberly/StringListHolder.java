package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class StringListHolder {
    public String[] value;

    public StringListHolder() {}

    public StringListHolder(String[] value) {
        this.value = value;
    }
}
