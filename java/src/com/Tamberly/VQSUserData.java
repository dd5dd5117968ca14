package com.Tamberly;

/** A typed value of the system. */
public interface VQSUserData extends VQSObject {}
