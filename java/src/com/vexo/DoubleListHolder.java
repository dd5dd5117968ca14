package com.vexo;

/** Carries a value out of a call, and in again for an in-and-out argument. */
public final class DoubleListHolder {
    public double[] value;

    public DoubleListHolder() {}

    public DoubleListHolder(double[] value) {
        this.value = value;
    }
}
