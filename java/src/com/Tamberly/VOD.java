package com.Tamberly;

/** The toolkit: its start-up, and the toolkit object of the system seen from Java. */
public final class VOD extends VEXOProxy {
    static {
        com.vexo.Natives.load();
    }

    private VOD() {}

    /** Starts the system for a program; throws IllegalStateException when it cannot. */
    public static native void initialize(String programName, String programVersion, String apiVersion);

    /** As initialize, with the locale that becomes the default locale. */
    public static native void initializeWithLocale(String programName, String programVersion,
                                                   String apiVersion, String locale);

    /** The toolkit object of the system. */
    public static native VOD getInstance();

    /**
     * The global interface registry, the system's door to its services: a proxy of the
     * generated class com.Tamberly.vqx.VQXNativeProxy (cast it to com.Tamberly.vqx.VQX;
     * the binding's classes, jnibind.jar, must be on the class path).
     */
    public static native VEXOProxy getGlobalVQX();

    /** Gives up the native object behind a proxy; a second call does nothing. */
    public static native void ClearProxy(Object proxy);

    /** The class name under which the system makes objects of the class of the object. */
    public static native String getVQSClassName(Object object, String className);

    /** The toolkit's version number. */
    public static native int getVODVersion();

    /** The notices of the libraries the system uses, or null. */
    public static native String getLicenseAttributions();

    /** The name of the program that started the system, or null. */
    public static native String getProgramName();

    /** The version of the program that started the system, or null. */
    public static native String getProgramVersion();

    /** The API version the program asked for, or null. */
    public static native String getMinimumAPIVersion();

    /** The colour of a name as red << 16 | green << 8 | blue. */
    public static native int findRGB(String name);
}
