package com.Tamberly;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class VQSUserDataListHolder {
    public VQSUserData[] value;

    public VQSUserDataListHolder() {}

    public VQSUserDataListHolder(VQSUserData[] value) {
        this.value = value;
    }
}
