package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class DoubleHolder {
    public double value;

    public DoubleHolder() {}

    public DoubleHolder(double value) {
        this.value = value;
    }
}
