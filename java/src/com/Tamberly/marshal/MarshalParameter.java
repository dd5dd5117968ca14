package com.Tamberly.marshal;

/** A marshal parameter, whatever its proxy class. */
public interface MarshalParameter {}
