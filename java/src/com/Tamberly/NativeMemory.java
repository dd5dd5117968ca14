package com.Tamberly;

/**
 * The native memory that forms read from Java hold until they are destroyed, counted as the JDK counts the memory
 * of direct buffers. A form's proxy is a few bytes of Java heap and the form itself hundreds of KiB outside it,
 * so the heap alone would never ask for a collection: a program that drops its forms without {@code destroy()}
 * would grow until one came for other reasons. The binding charges every form a proxy owns here (an estimate
 * from the C allocator's count, see docs/java.md) and gives the charge back when the form ends, through its
 * {@code destroy()} or through the collector's cleaner.
 *
 * <p>When the count has grown by the bound since its lowest point after the last collection, the reading thread
 * asks the collector for one and waits while the cleaners give back what it found unreachable, until half the
 * bound came back (the cleaner then goes on with the rest while the thread reads on) or nothing more comes.
 * Forms the program still uses are not given back, so the next collection waits until the count grows by the
 * bound again. The bound is the system property {@code tamberly.nativeMemoryBound} (bytes; default 64 MiB; 0 or
 * less turns the collections off, the count goes on).
 */
public final class NativeMemory {
    private NativeMemory() {}

    /** The default bound: 64 MiB. */
    public static final long DEFAULT_BOUND = 64L << 20;

    /** The growth of the count that asks for a collection, in bytes. */
    private static final long BOUND = Long.getLong("tamberly.nativeMemoryBound", DEFAULT_BOUND);

    /** The cleaners are waited for in steps of this many milliseconds ... */
    private static final long WAIT_STEP_MS = 1;
    /** ... until half the bound came back, or this many steps in a row gave nothing back ... */
    private static final int IDLE_STEPS = 10;
    /** ... and never longer than this many steps in all, so a stuck cleaner cannot stop the program. */
    private static final int MOST_STEPS = 1000;

    private static final Object COUNT = new Object();
    /** Bytes charged to forms not yet ended (guarded by COUNT). */
    private static long held;
    /** The count above which a collection is asked for (guarded by COUNT). */
    private static long trigger = BOUND;
    /** Collections asked for so far, and the time reading threads spent in them (guarded by COUNT). */
    private static long collections;
    private static long waited;

    /** Held by the thread that runs a collection and waits for the cleaners; the others wait for it. */
    private static final Object COLLECTING = new Object();

    /** The bytes charged to forms that have not ended. */
    public static long held() {
        synchronized (COUNT) {
            return held;
        }
    }

    /** How many collections the count has asked for in this process. */
    public static long collections() {
        synchronized (COUNT) {
            return collections;
        }
    }

    /** The time in nanoseconds that reading threads spent in the collections and waiting for the cleaners. */
    public static long waitedNanos() {
        synchronized (COUNT) {
            return waited;
        }
    }

    /** The bound in bytes (the property {@code tamberly.nativeMemoryBound}, or 64 MiB). */
    public static long bound() {
        return BOUND;
    }

    /** Called by the binding when a proxy comes to own a form: charges it, and collects past the trigger. */
    static void reserve(long bytes) {
        synchronized (COUNT) {
            held += bytes;
            if (BOUND <= 0 || held <= trigger) return;
        }
        collect();
    }

    /** Called by the binding when an owned form ends: gives its charge back. */
    static void release(long bytes) {
        synchronized (COUNT) {
            held -= bytes;
            // The next collection comes once the count grows by the bound above its lowest point.
            trigger = Math.min(trigger, Math.max(BOUND, held + BOUND));
        }
    }

    private static void collect() {
        synchronized (COLLECTING) {
            synchronized (COUNT) {
                if (held <= trigger) return; // another thread's collection gave enough back
                ++collections;
            }
            final long start = System.nanoTime();
            final long enough = held() - BOUND / 2;
            System.gc();
            long last = held();
            boolean interrupted = false;
            boolean idle = false;
            for (int step = 0, still = 0; step < MOST_STEPS; ++step) {
                try {
                    Thread.sleep(WAIT_STEP_MS);
                } catch (InterruptedException e) {
                    interrupted = true;
                    break;
                }
                final long now = held();
                // Half the bound given back: the cleaner goes on with the rest while this
                // thread reads on (its releases keep lowering the trigger).
                if (now <= enough) break;
                if (now < last) {
                    last = now;
                    still = 0;
                } else if (++still >= IDLE_STEPS) {
                    idle = true;
                    break;
                }
            }
            synchronized (COUNT) {
                // What is still counted once the cleaner stopped giving back is in use: the
                // next collection waits until the count grows by the bound above it.
                if (idle || interrupted) trigger = Math.max(BOUND, held + BOUND);
                waited += System.nanoTime() - start;
            }
            if (interrupted) Thread.currentThread().interrupt();
        }
    }
}
