package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class VQSUserDataHolder {
    public VQSUserData value;

    public VQSUserDataHolder() {}

    public VQSUserDataHolder(VQSUserData value) {
        this.value = value;
    }
}
