package com.vexo;

/**
 * Loads the system's native libraries, each once.
 *
 * <ul>
 * <li>The API library (the toolkit, the marshaller and the bridge): from the path in the
 * system property "tamberly.capilib" when it is set (a relative path is taken from the
 * current folder), else as "capilib" from java.library.path.</li>
 * <li>The binding of the com.Tamberly interfaces (the generated proxies' natives): from
 * "tamberly.jnibind", else as "jnibind" from java.library.path.</li>
 * <li>The binding of the com.vexo interfaces: from "tamberly.jnilegacy", else as
 * "jnilegacy" from java.library.path.</li>
 * </ul>
 * The generated proxies load their binding themselves (with the API library first), so a
 * program never loads a library by hand.
 */
public final class Natives {
    private static boolean loaded;
    private static boolean bindingLoaded;
    private static boolean legacyBindingLoaded;

    private Natives() {}

    private static void loadOne(String property, String name) {
        String path = System.getProperty(property);
        if (path != null && !path.isEmpty()) {
            // System.load takes an absolute path only: a relative one is resolved against the
            // current folder, as the command line that gave it means.
            System.load(java.nio.file.Path.of(path).toAbsolutePath().toString());
        } else {
            System.loadLibrary(name);
        }
    }

    /** Loads the API library. */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        loadOne("tamberly.capilib", "capilib");
        loaded = true;
    }

    /** Loads the API library and the binding of the com.Tamberly interfaces. */
    public static synchronized void loadBinding() {
        if (bindingLoaded) {
            return;
        }
        load();
        loadOne("tamberly.jnibind", "jnibind");
        bindingLoaded = true;
    }

    /** Loads the API library and the binding of the com.vexo interfaces. */
    public static synchronized void loadLegacyBinding() {
        if (legacyBindingLoaded) {
            return;
        }
        load();
        loadOne("tamberly.jnilegacy", "jnilegacy");
        legacyBindingLoaded = true;
    }
}
