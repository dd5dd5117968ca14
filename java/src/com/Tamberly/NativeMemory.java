package com.Tamberly;

/**
 * The native memory that forms read from Java hold until they are destroyed, counted as the JDK counts the memory
 * of direct buffers. A form's proxy is a few bytes of Java heap and the form itself hundreds of KiB outside it,
 * so the heap alone would never ask for a collection: a program that drops its forms without {@code destroy()}
 * would grow until one came for other reasons. The binding charges every form a proxy owns here (an estimate
 * from the C allocator's count, see docs/java.md) and gives the charge back when the form ends, through its
 * {@code destroy()} or through the collector's cleaner.
 *
 * <p>The collector's cleaner does not destroy a dropped form itself: it queues the form here, and the next call
 * that makes a form, on any thread, destroys the queued ones before it counts its own. So the thread that reads
 * forms also frees them, as it would with {@code destroy()}, instead of a cleaning thread freeing beside it what
 * it allocated. Forms queued while no form is made for {@link #LATE_MS} milliseconds are destroyed by a thread
 * of this class ("Tamberly native memory", a daemon), so a program that stops reading still gets them back.
 *
 * <p>When the count has grown by the bound since its lowest point after the last collection, the reading thread
 * asks the collector for one and destroys what it found unreachable as the cleaner queues it, until half the
 * bound came back (the next calls destroy the rest) or nothing more comes.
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

    /** After a collection, the cleaner is waited for in steps of this many nanoseconds (it only queues) ... */
    private static final long WAIT_STEP_NS = 100_000;
    /** ... until half the bound came back, or this many steps in a row (10 ms) gave nothing back ... */
    private static final int IDLE_STEPS = 100;
    /** ... and never longer than this many steps in all (about a second), so a stuck cleaner cannot stop the program. */
    private static final int MOST_STEPS = 10_000;

    /** Queued forms are destroyed by this class's own thread once no form was made for this many milliseconds. */
    public static final long LATE_MS = 50;

    /** The destroys of forms found unreachable, queued by the cleaner for the next form-making call. */
    private static final java.util.concurrent.ConcurrentLinkedQueue<Runnable> ENDINGS =
            new java.util.concurrent.ConcurrentLinkedQueue<>();
    /** Counts the calls that made a form (a change is all that is read, so a lost increment does not matter). */
    private static volatile long makes;
    /** The thread that destroys queued forms when no form is made; started with the first queued form. */
    private static volatile Thread late;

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

    /**
     * The time in nanoseconds that reading threads spent in the collections they asked for: the collector, the
     * wait for the cleaner, and destroying what it queued meanwhile.
     */
    public static long waitedNanos() {
        synchronized (COUNT) {
            return waited;
        }
    }

    /** The bound in bytes (the property {@code tamberly.nativeMemoryBound}, or 64 MiB). */
    public static long bound() {
        return BOUND;
    }

    /**
     * Called by the binding when a proxy comes to own a form: destroys the forms queued since the last call, then
     * charges this one, and collects past the trigger.
     */
    static void reserve(long bytes) {
        makes = makes + 1;
        if (!ENDINGS.isEmpty()) endQueued();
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

    /** Called by the cleaner for a dropped form: its destroy waits for the next form-making call. */
    static void later(Runnable ending) {
        ENDINGS.add(ending);
        Thread t = late;
        if (t == null) t = startLate();
        java.util.concurrent.locks.LockSupport.unpark(t);
    }

    /** Destroys the queued forms on this thread; answers how many. */
    private static int endQueued() {
        int n = 0;
        for (Runnable r; (r = ENDINGS.poll()) != null; ++n) r.run();
        return n;
    }

    private static synchronized Thread startLate() {
        if (late != null) return late;
        final Thread t = new Thread(NativeMemory::destroyLate, "Tamberly native memory");
        t.setDaemon(true);
        t.start();
        late = t;
        return t;
    }

    /** The late thread: destroys what is queued once no form was made for LATE_MS (a reading thread does it otherwise). */
    private static void destroyLate() {
        for (;;) {
            if (ENDINGS.isEmpty()) {
                java.util.concurrent.locks.LockSupport.park(NativeMemory.class);
                continue;
            }
            final long seen = makes;
            try {
                Thread.sleep(LATE_MS);
            } catch (InterruptedException e) {
                // Nobody interrupts it but a closing VM; the queue is still emptied below.
            }
            if (makes == seen) endQueued();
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
                // This thread destroys what the cleaner queued as it comes.
                final int ended = endQueued();
                final long now = held();
                // Half the bound given back: the next calls destroy the rest as the cleaner
                // queues it (their releases keep lowering the trigger).
                if (now <= enough) break;
                if (ended > 0 || now < last) {
                    last = now;
                    still = 0;
                    continue;
                }
                if (++still >= IDLE_STEPS) {
                    idle = true;
                    break;
                }
                java.util.concurrent.locks.LockSupport.parkNanos(WAIT_STEP_NS);
                if (Thread.interrupted()) {
                    interrupted = true;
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
