package com.vexo;

/** A Java object that names the interface of the system it implements. */
public interface ClassInfo {
    /** The dotted name of the interface, as the system registers it. */
    String getLowestInterfaceName();
}
