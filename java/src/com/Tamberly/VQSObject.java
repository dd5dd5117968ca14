package com.Tamberly;

/** Marks a Java object that implements an interface of the system. */
public interface VQSObject {}
