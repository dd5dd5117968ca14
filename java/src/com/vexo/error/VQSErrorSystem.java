package com.vexo.error;

/** The error system of a thread of the system. */
public interface VQSErrorSystem extends com.vexo.VQSObject {}
