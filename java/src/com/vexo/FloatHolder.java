package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class FloatHolder {
    public float value;

    public FloatHolder() {}

    public FloatHolder(float value) {
        this.value = value;
    }
}
