package com.vexo;

/** The toolkit's start-up, under its older class name. */
public final class vod extends VEXOProxy {
    static {
        Natives.load();
    }

    private vod() {}

    /** Starts the system for a program; throws IllegalStateException when it cannot. */
    public static native void VQSInitialize(String programName, String programVersion, String apiVersion);

    /** As VQSInitialize, with the locale that becomes the default locale. */
    public static native void VQSInitializeWithLocale(String programName, String programVersion,
                                                      String apiVersion, String locale);

    /** The toolkit object of the system. */
    public static native vod getInstance();

    /**
     * The global interface registry: a proxy of the generated class
     * com.vexo.vqx.VQXNativeProxy (cast it to com.vexo.vqx.VQX; the binding's classes,
     * jnibind.jar, must be on the class path).
     */
    public static native VEXOProxy VQSGetGlobalVQX();

    /** Gives up the native object behind a proxy; a second call does nothing. */
    public static native void ClearProxy(Object proxy);

    /** The class name under which the system makes objects of the class of the object. */
    public static native String GetVQSClassName(Object object, String className);

    /** The toolkit's version number. */
    public static native int VQSGetVODVersion();

    /** The notices of the libraries the system uses, or null. */
    public static native String GetLicenseAttributions();

    /** The name of the program that started the system, or null. */
    public static native String GetProgramName();

    /** The version of the program that started the system, or null. */
    public static native String GetProgramVersion();

    /** The API version the program asked for, or null. */
    public static native String GetMinimumAPIVersion();

    /** The colour of a name as red << 16 | green << 8 | blue. */
    public static native int FindRGB(String name);
}
