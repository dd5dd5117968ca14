package com.Tamberly.error;

import java.io.PrintWriter;
import java.io.StringWriter;

/** As VEXOException, for failures that Java code need not declare. */
public class VEXORuntimeException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public VEXORuntimeException(String message) {
        super(message);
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
