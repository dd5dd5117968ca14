package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class FloatListHolder {
    public float[] value;

    public FloatListHolder() {}

    public FloatListHolder(float[] value) {
        this.value = value;
    }
}
