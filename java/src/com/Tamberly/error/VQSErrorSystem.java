package com.Tamberly.error;

/** The error system of a thread of the system. */
public interface VQSErrorSystem extends com.Tamberly.VQSObject {}
