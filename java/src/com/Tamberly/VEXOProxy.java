package com.Tamberly;

import java.lang.ref.Cleaner;

/**
 * The Java side of an object of the system (of its package form). It holds a handle of the system's table of
 * native objects (never an address); 0 once the object was given up.
 *
 * <p>A proxy the system made gives its native object back once the garbage collector finds it unreachable: its
 * handle and the reference it holds, on the cleaning thread, and for an object that only the proxy owns (a form
 * just read) the object itself, on the next thread that makes such an object ({@link NativeMemory}). A proxy of a node reached through another node's proxy keeps the owning proxy
 * of its form reachable, so a form is not destroyed while a proxy of any of its nodes reached that way is in
 * use. {@link VOD#ClearProxy} and a destroying call such as a form's destroy give the object back at once;
 * the collector then finds nothing left to give back.
 *
 * <p>The proxies of a form's node below its root share one handle, which the system gives back when the node
 * ends (with its form, or on its own): the system makes them without a constructor, so they are not registered
 * with the cleaner and have no holder until their handle is set ({@link #held()}); {@link VOD#ClearProxy} of one
 * clears that proxy alone.
 */
public abstract class VEXOProxy implements VQSObject {
    /**
     * What the proxy holds, and the action that gives back what an unreachable proxy still held: the object of an
     * owner, else the handle (one object for both, since the system makes a proxy per step of a walk).
     */
    private static final class Held implements Runnable {
        long handle;
        boolean counted;
        /** Whether the system made the proxy: only then does the collector give its handle back. */
        boolean adopted;
        /** The proxy class whose destroy() destroys the object, when the proxy owns it. */
        Class<?> owner;
        /** The bytes charged to the native memory count for what the object holds (a document, a pool), or 0. */
        long charge;

        @Override
        public void run() {
            final Held held = this;
            long handle;
            boolean counted;
            Class<?> owner;
            long charge;
            synchronized (held) {
                handle = held.adopted ? held.handle : 0;
                counted = held.counted;
                owner = held.owner;
                charge = held.charge;
                if (held.adopted) {
                    held.handle = 0;
                    held.counted = false;
                    held.charge = 0;
                }
            }
            if (handle == 0) {
                return;
            }
            if (owner != null) {
                // The object itself is destroyed by the next thread that makes one (or, when none
                // does for a while, by NativeMemory's own thread): the thread that allocated a form
                // frees it, as a destroy() would, instead of the cleaning thread beside it.
                NativeMemory.later(new Ending(owner, handle, counted));
                return;
            }
            if (charge != 0) {
                // The last reference of a document frees it all: given back by the next thread that
                // makes a charged object, as a form is, so that a loop making them faster than one
                // cleaning thread frees them does not leave them behind.
                NativeMemory.later(new Clearing(handle, counted, charge));
                return;
            }
            clear(handle, counted);
        }
    }

    /** Gives back the reference of an object whose proxy was found unreachable. */
    private static void clear(long handle, boolean counted) {
        try {
            VOD.ClearProxy(new Stand(handle, counted));
        } catch (RuntimeException | LinkageError e) {
            // Nobody can be told on the cleaning thread: what could not be given back stays.
        }
    }

    /** The reference of a charged object (a document) whose proxy was found unreachable, then its charge. */
    private static final class Clearing implements Runnable {
        private final long handle;
        private final boolean counted;
        private final long charge;

        Clearing(long handle, boolean counted, long charge) {
            this.handle = handle;
            this.counted = counted;
            this.charge = charge;
        }

        @Override
        public void run() {
            clear(handle, counted);
            // The reference went first, then its charge goes: the count never says less than is held.
            NativeMemory.release(charge);
        }
    }

    /** The destroy of an object whose owning proxy was found unreachable, run through a proxy made for it. */
    private static final class Ending implements Runnable {
        private final Class<?> owner;
        private final long handle;
        private final boolean counted;

        Ending(Class<?> owner, long handle, boolean counted) {
            this.owner = owner;
            this.handle = handle;
            this.counted = counted;
        }

        @Override
        public void run() {
            final Destroyer d = DESTROYERS.get(owner);
            if (d == null) {
                return;
            }
            try {
                VEXOProxy p = (VEXOProxy) d.make.newInstance();
                p.Proxy_SetCObject(handle, counted);
                d.destroy.invoke(p);
            } catch (ReflectiveOperationException | RuntimeException | LinkageError e) {
                // Nobody can be told here (the thread's own call is another's): what could not be
                // given back stays. A handle given back meanwhile (a destroy through another proxy of
                // the object) names nothing any more, so this destroy ends nothing else.
            }
        }
    }

    /** An owning proxy class's constructor and destroy() (or close()), looked up once per class. */
    private static final class Destroyer {
        final java.lang.reflect.Constructor<?> make;
        final java.lang.reflect.Method destroy;

        Destroyer(java.lang.reflect.Constructor<?> make, java.lang.reflect.Method destroy) {
            this.make = make;
            this.destroy = destroy;
        }
    }

    private static final ClassValue<Destroyer> DESTROYERS = new ClassValue<Destroyer>() {
        @Override
        protected Destroyer computeValue(Class<?> owner) {
            try {
                // A proxy class's constructor is protected: it is reached as the system's.
                java.lang.reflect.Constructor<?> make = owner.getDeclaredConstructor();
                make.setAccessible(true);
                // A form ends with destroy(), a pool with close().
                java.lang.reflect.Method end;
                try {
                    end = owner.getMethod("destroy");
                } catch (NoSuchMethodException e) {
                    end = owner.getMethod("close");
                }
                return new Destroyer(make, end);
            } catch (ReflectiveOperationException | RuntimeException e) {
                return null;
            }
        }
    };

    /** A proxy of no interface, through which the cleaning action gives a handle back (never registered itself). */
    private static final class Stand extends VEXOProxy {
        Stand(long handle, boolean counted) {
            super(false);
            Proxy_SetCObject(handle, counted);
        }
    }

    private static final Cleaner CLEANER = Cleaner.create();

    /**
     * What the proxy holds; null on a proxy that shares its node's handle (made by the system without a
     * constructor, its handle in {@link #madeHandle}) until something sets its handle.
     */
    private volatile Held held;
    /**
     * The owning proxy of the form this proxy's node belongs to (this proxy itself when it owns its object), kept
     * reachable by this proxy; written by the system as it makes the proxy, or by {@link #Proxy_Kept}.
     */
    private Object keeper;
    /**
     * The handle as the system set it on a proxy it made of a class of this package family alone, so that a native
     * finds its proxy's object with one read of this field (for a proxy of a node below its form's root, the handle
     * that the node's proxies share); 0 on any other proxy, and once anything else set the handle (a native then
     * reads the holder's). Written by the system only.
     */
    @SuppressWarnings("unused")
    private long madeHandle;

    /**
     * Every proxy is registered with the cleaner as it is made, so that the system, which makes most proxies, sets
     * what a proxy holds without calling back into Java; the cleaning action gives back only what an adopted proxy
     * holds.
     */
    protected VEXOProxy() {
        this(true);
    }

    private VEXOProxy(boolean registered) {
        final Held h = new Held();
        held = h;
        if (registered) {
            CLEANER.register(this, h);
        }
    }

    /** Makes the holders of proxies that share their node's handle, once per proxy. */
    private static final Object SHARING = new Object();

    /**
     * The proxy's holder: a proxy that shares its node's handle gets one the first time it is needed, holding that
     * handle (which holds the node's reference), never given back by the collector (the node's end gives it back).
     */
    private Held held() {
        Held h = held;
        if (h != null) {
            return h;
        }
        synchronized (SHARING) {
            h = held;
            if (h == null) {
                h = new Held();
                h.handle = madeHandle;
                h.counted = true;
                held = h;
            }
            return h;
        }
    }

    /** The handle of the native object, or 0. */
    public long Proxy_GetCObject() {
        final Held h = held;
        if (h == null) {
            return madeHandle; // shared with the node's other proxies, set once as the proxy was made
        }
        synchronized (h) {
            return h.handle;
        }
    }

    /**
     * Sets the handle and whether the proxy holds a reference to the native object. The charge of what the proxy
     * held before (see {@link #Proxy_Charge}) is given back: the system sets 0 as the proxy gives its object up.
     */
    public void Proxy_SetCObject(long handle, boolean holdsReference) {
        final Held held = held();
        long charge;
        synchronized (held) {
            held.handle = handle;
            held.counted = holdsReference;
            charge = held.charge;
            held.charge = 0;
            madeHandle = 0;
        }
        if (charge != 0) NativeMemory.release(charge);
    }

    /** Whether the proxy holds a reference to its native object. */
    public boolean holdsReference() {
        final Held held = this.held;
        if (held == null) {
            return true; // the node's handle holds the node's reference for Java
        }
        synchronized (held) {
            return held.counted;
        }
    }

    /**
     * Called by the system on a proxy it made: sets the handle as Proxy_SetCObject does, and has the handle (and the
     * reference) given back once the proxy is unreachable.
     */
    protected final void Proxy_Adopt(long handle, boolean holdsReference) {
        final Held held = held();
        synchronized (held) {
            held.handle = handle;
            held.counted = holdsReference;
            held.adopted = true;
            madeHandle = 0;
        }
    }

    /**
     * Called by the system on the proxy of an object a call just made that holds native memory of its own (a
     * document read, a pool opened): {@code bytes} count toward a collection ({@link NativeMemory}) until the proxy
     * gives the object up, through {@link VOD#ClearProxy} or the collector; the proxies of nodes reached from this
     * one keep it reachable, as those of a form's nodes keep the form's. The system then has the count charged.
     */
    protected final void Proxy_Charge(long bytes) {
        final Held held = held();
        synchronized (held) {
            held.charge = bytes;
        }
        keeper = this;
    }

    /**
     * Called by a proxy class of the system on what a step of a walk made through this proxy (a node's child,
     * sibling or parent) before handing it on: a node's proxy that shares its node's handle keeps what this proxy
     * keeps. The native making such a proxy leaves its keeper to this method (a field read and a field write here
     * against two calls into the VM there); it gives every other proxy it makes its keeper itself, and those are
     * left alone.
     */
    protected final <T> T Proxy_Kept(T made) {
        final Object k = keeper;
        if (k != null && made instanceof VEXOProxy p && p.held == null) {
            p.keeper = k;
        }
        return made;
    }

    /** Called by the system on the proxy of an object that only this proxy holds: the object goes with the proxy. */
    protected final void Proxy_Own() {
        final Held held = held();
        synchronized (held) {
            held.owner = getClass();
        }
        keeper = this;
    }
}
