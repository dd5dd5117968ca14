package com.Tamberly.vqx;

import java.io.File;
import java.io.IOException;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.jar.Manifest;

/**
 * Loads the Java extensions of the installation into this VM.
 *
 * <p>An extension is an archive (".jar" or ".zip") whose manifest names its classes in the
 * main attribute "Extension-Classes" (separated by white space); loading the archive
 * loads and initialises them, so their static initialisers register what they implement.
 * Each archive gets a class loader of its own whose parent is the system class loader.
 * A class named by itself is looked up through the system class loader, then through the
 * archives' loaders in the order they were loaded.
 *
 * <p>The system hands this loader only archives of the installation's own folders;
 * archives taken from forms (mode 2) are refused here as well.
 */
public class VQXJavaLoaderImpl {
    /** The mode of archives taken from forms, which are never loaded. */
    public static final int MODE_FORM = 2;
    /** The manifest attribute naming an archive's extension classes. */
    public static final String EXTENSION_CLASSES = "Extension-Classes";

    private final List<URLClassLoader> loaders = new ArrayList<>();

    public VQXJavaLoaderImpl() {}

    /** Loads and initialises a class of the installation. */
    public void loadJavaExtension(Object registry, String className, int mode) throws ClassNotFoundException {
        if (className == null || className.isEmpty()) throw new IllegalArgumentException("no class name");
        ClassNotFoundException missing;
        try {
            Class.forName(className, true, ClassLoader.getSystemClassLoader());
            return;
        } catch (ClassNotFoundException e) {
            missing = e;
        }
        for (URLClassLoader loader : snapshot()) {
            try {
                Class.forName(className, true, loader);
                return;
            } catch (ClassNotFoundException e) {
                // not in this archive
            }
        }
        throw missing;
    }

    /** Loads an archive of the installation and initialises the classes its manifest names. */
    public void loadJavaFile(Object registry, String path, int mode) throws IOException, ClassNotFoundException {
        if (mode == MODE_FORM) throw new SecurityException("Java archives from forms are not loaded: " + path);
        File file = new File(path);
        if (!file.isFile()) throw new IOException("No such archive: " + path);
        String names = null;
        try (JarFile jar = new JarFile(file)) {
            Manifest manifest = jar.getManifest();
            if (manifest != null) names = manifest.getMainAttributes().getValue(new Attributes.Name(EXTENSION_CLASSES));
        }
        URLClassLoader loader = new URLClassLoader(new URL[] {url(file)}, ClassLoader.getSystemClassLoader());
        synchronized (loaders) {
            loaders.add(loader);
        }
        if (names == null) return;
        for (String name : names.trim().split("\\s+")) {
            if (!name.isEmpty()) Class.forName(name, true, loader);
        }
    }

    /** Nothing to guard: code from forms is never loaded. */
    public void installSecurityManager() {}

    private List<URLClassLoader> snapshot() {
        synchronized (loaders) {
            return new ArrayList<>(loaders);
        }
    }

    private static URL url(File file) throws MalformedURLException {
        return file.getAbsoluteFile().toURI().toURL();
    }
}
