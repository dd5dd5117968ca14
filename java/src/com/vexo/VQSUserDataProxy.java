package com.vexo;

/** A typed value of the system seen from Java. */
public class VQSUserDataProxy extends VEXOProxy implements VQSUserData {
    protected VQSUserDataProxy() {}
}
