package com.vexo;

/**
 * Loads the API library once: from the path in the system property "tamberly.capilib"
 * when it is set, else as "capilib" from java.library.path.
 */
public final class Natives {
    private static boolean loaded;

    private Natives() {}

    public static synchronized void load() {
        if (loaded) {
            return;
        }
        String path = System.getProperty("tamberly.capilib");
        if (path != null) {
            System.load(path);
        } else {
            System.loadLibrary("capilib");
        }
        loaded = true;
    }
}
