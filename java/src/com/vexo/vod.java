package com.vexo;

/** The toolkit's start-up, under its older class name. */
public final class vod {
    static {
        Natives.load();
    }

    private vod() {}

    /** Starts the system for a program; throws IllegalStateException when it cannot. */
    public static native void VQSInitialize(String programName, String programVersion, String apiVersion);

    /** As VQSInitialize, with the locale that becomes the default locale. */
    public static native void VQSInitializeWithLocale(String programName, String programVersion,
                                                      String apiVersion, String locale);
}
