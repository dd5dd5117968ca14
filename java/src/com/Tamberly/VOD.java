package com.Tamberly;

/** The toolkit's start-up. */
public final class VOD {
    static {
        com.vexo.Natives.load();
    }

    private VOD() {}

    /** Starts the system for a program; throws IllegalStateException when it cannot. */
    public static native void initialize(String programName, String programVersion, String apiVersion);

    /** As initialize, with the locale that becomes the default locale. */
    public static native void initializeWithLocale(String programName, String programVersion,
                                                   String apiVersion, String locale);
}
