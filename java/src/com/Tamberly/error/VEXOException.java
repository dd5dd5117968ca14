package com.Tamberly.error;

import java.io.PrintWriter;
import java.io.StringWriter;

/**
 * A failure of the system seen from Java. The system turns one that comes back from Java
 * into error records: the message, the stack text and the code.
 */
public class VEXOException extends Exception {
    private static final long serialVersionUID = 1L;

    private transient VQSErrorSystem errorSystem;

    public VEXOException(String message) {
        super(message);
    }

    /** Keeps the copy of the thread's error system that the failure left. */
    public void setErrorSystem(VQSErrorSystem system) {
        errorSystem = system;
    }

    /** The copy of the thread's error system, or null. */
    public VQSErrorSystem getErrorSystem() {
        return errorSystem;
    }

    /** What printStackTrace writes for this exception. */
    public String getStackTraceString() {
        StringWriter text = new StringWriter();
        printStackTrace(new PrintWriter(text, true));
        return text.toString();
    }

    /** The message code of the failure; 0 when the message is the whole report. */
    public int getCode() {
        return 0;
    }
}
