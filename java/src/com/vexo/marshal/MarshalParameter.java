package com.vexo.marshal;

/** A marshal parameter, whatever its proxy class. */
public interface MarshalParameter {}
