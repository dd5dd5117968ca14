package com.Tamberly;

/**
 * The native memory that forms read from Java hold until they are destroyed, counted as the JDK counts the memory
 * of direct buffers. A form's proxy is a few bytes of Java heap and the form itself hundreds of KiB outside it,
 * so the heap alone would never ask for a collection: a program that drops its forms without {@code destroy()}
 * would grow until one came for other reasons. The binding charges every form a proxy owns here (an estimate
 * from the C allocator's count, see docs/java.md) and gives the charge back when the form ends, through its
 * {@code destroy()} or through the collector's cleaner.
 *
 * <p>Documents read and pools opened are charged the same way (an estimate per kind of call), and given back when
 * their proxy gives the object up.
 *
 * <p>The collector's cleaner does not destroy a dropped form itself, nor release a dropped document: it queues
 * the form or the document here, and the next call that makes a form or another charged object, on any thread,
 * destroys the queued ones before it counts its own. So the thread that reads
 * forms also frees them, as it would with {@code destroy()}, instead of a cleaning thread freeing beside it what
 * it allocated. Forms queued while no form is made for {@link #LATE_MS} milliseconds are destroyed by a thread
 * of this class ("Tamberly native memory", a daemon), so a program that stops reading still gets them back.
 *
 * <p>When the count has grown by the bound since its lowest point after the last collection, the reading thread
 * asks the collector for one and destroys what it found unreachable as the cleaner queues it, until half the
 * bound came back (the next calls destroy the rest) or nothing more comes. One collection serves every thread:
 * a thread that finds the count over while another thread's collection runs goes on (its next calls destroy
 * what that collection finds), and after a collection the count must grow by the bound above its lowest point
 * again before the next is asked, so what the cleaner is still queuing never asks for another.
 * Forms the program still uses are not given back, so the next collection waits until the count grows by the
 * bound again. The bound is the system property {@code tamberly.nativeMemoryBound} (bytes; default 64 MiB; 0 or
 * less turns the collections off, the count goes on).
 *
 * <p>A collection asked for that does not come (no collector's count moved: {@code -XX:+DisableExplicitGC} makes
 * {@code System.gc()} do nothing) is said once in the debug log, and from then on the asking thread brings a
 * young collection instead, the one kind that flag leaves alone, by allocating short-lived arrays until a
 * collector's count moves: it finds the proxies that were dropped young, which is what a loop that forgets its
 * forms leaves. The arrays are small (far below the size a collector allocates outside its young generation),
 * allocated in steps of what the young generation has left (its memory pool's committed size less its use) and
 * never more in all than the heap has committed and free, so the collection comes when the young generation is
 * full, as it would for the program's own garbage, and the fill never makes the heap grow. A collector enlarges
 * its heap when its pauses take too large a share of the time (G1 from about 1%), so these collections are also
 * spaced: the next comes only once the time since the last is {@link #PAUSE_SHARE} times the pause it is reckoned
 * to take (the longest of the recent pauses: under load they vary tenfold), and meanwhile a thread whose count is
 * half a bound past the trigger waits for it.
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

    /** The destroys of forms and releases of documents found unreachable, queued by the cleaner for the next call. */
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

    /** Set by the thread that runs a collection and waits for the cleaners; the others go on meanwhile. */
    private static final java.util.concurrent.atomic.AtomicBoolean COLLECTING =
            new java.util.concurrent.atomic.AtomicBoolean();

    /** The collectors of this VM, whose counts tell whether a collection came. */
    private static final java.util.List<java.lang.management.GarbageCollectorMXBean> COLLECTORS =
            java.lang.management.ManagementFactory.getGarbageCollectorMXBeans();
    /** Set once a collection asked for did not come: the young collections are brought by allocation since. */
    private static volatile boolean explicitIgnored;
    /** Set once the binding has been told that a collection did not come (it says so in the log once). */
    private static final java.util.concurrent.atomic.AtomicBoolean TOLD = new java.util.concurrent.atomic.AtomicBoolean();
    /**
     * The short-lived arrays that bring a young collection are allocated this many bytes at a time: well below
     * half the smallest region of G1 (1 MiB), above which an array is allocated outside the young generation.
     */
    private static final int FILL_CHUNK = 128 << 10;
    /** The young generation's memory pools (eden), whose free part one step of the fill allocates. */
    private static final java.util.List<java.lang.management.MemoryPoolMXBean> YOUNG = youngPools();
    /**
     * A collection brought by allocation comes only once the time since the last one is this many times what the
     * collectors' pauses took since: their share of the time stays at 1/200, below what makes G1 enlarge its heap.
     */
    static final long PAUSE_SHARE = 200;
    /** The longest a collection is held back by its spacing (a collector that reports long pauses). */
    static final long MOST_SPACING_NS = 2_000_000_000L;
    /** The start of the last collection brought by allocation and the collectors' time (ms) at its start. */
    private static long broughtAt;
    private static long pausedAt;
    /**
     * What the next collection's pause is reckoned to take, in nanoseconds: the longest of the recent ones, lowered
     * by an eighth at each collection brought. On a loaded machine one pause takes ten times the one before, and a
     * spacing reckoned from the last alone puts the next at several times the share that makes G1 enlarge its heap.
     */
    private static long pauseReckonedNs;
    /** Whether a collection brought by allocation runs, for the threads that wait for it (guarded by COUNT). */
    private static boolean bringing;
    /** Keeps the last of those arrays from being optimised away. */
    @SuppressWarnings("unused")
    private static volatile byte[] sink;

    /** The bytes charged to the forms, documents and pools that have not ended. */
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
     * Called by the binding when a proxy comes to own a form, or to hold a document or a pool it made: destroys
     * the forms queued since the last call, then charges this object, and collects past the trigger. Answers true
     * once in the process, on the call that found that a collection asked for did not come: the binding then says
     * so in the debug log.
     */
    static boolean reserve(long bytes) {
        makes = makes + 1;
        if (!ENDINGS.isEmpty()) endQueued();
        synchronized (COUNT) {
            held += bytes;
            if (BOUND <= 0 || held <= trigger) return false;
        }
        collect();
        return explicitIgnored && TOLD.compareAndSet(false, true);
    }

    /** The collections the VM's collectors have run so far, all kinds together. */
    private static long collectorCounts() {
        long n = 0;
        for (java.lang.management.GarbageCollectorMXBean c : COLLECTORS) n += Math.max(0, c.getCollectionCount());
        return n;
    }

    /** The collectors' pauses so far, in milliseconds, all kinds together. */
    private static long collectorTimes() {
        long n = 0;
        for (java.lang.management.GarbageCollectorMXBean c : COLLECTORS) n += Math.max(0, c.getCollectionTime());
        return n;
    }

    private static java.util.List<java.lang.management.MemoryPoolMXBean> youngPools() {
        final java.util.List<java.lang.management.MemoryPoolMXBean> young = new java.util.ArrayList<>();
        for (java.lang.management.MemoryPoolMXBean p : java.lang.management.ManagementFactory.getMemoryPoolMXBeans())
            if (p.getType() == java.lang.management.MemoryType.HEAP && p.getName().contains("Eden")) young.add(p);
        return young;
    }

    /** What the young generation can still take before it is full: its committed size less its use. */
    private static long youngFree() {
        long free = 0;
        for (java.lang.management.MemoryPoolMXBean p : YOUNG) {
            final java.lang.management.MemoryUsage u = p.getUsage();
            if (u != null) free += Math.max(0, u.getCommitted() - u.getUsed());
        }
        return free;
    }

    /**
     * Asks for a collection; when none came, brings a young one by allocating short-lived arrays until a
     * collector's count moves: in steps of what the young generation has left, and never more in all than the
     * heap has committed and free (a collector without a young pool is filled up to that alone).
     */
    private static void askCollection() {
        final long before = collectorCounts();
        if (!explicitIgnored) {
            System.gc();
            if (collectorCounts() != before) return;
            explicitIgnored = true;
        }
        spaceBroughtCollection();
        final Runtime rt = Runtime.getRuntime();
        final long most = Math.max(FILL_CHUNK, rt.freeMemory());
        long filled = 0;
        while (filled < most && collectorCounts() == before) {
            final long step = Math.min(most - filled, (YOUNG.isEmpty() ? most : youngFree()) + FILL_CHUNK);
            for (long s = 0; s < step && collectorCounts() == before; s += FILL_CHUNK, filled += FILL_CHUNK)
                sink = new byte[FILL_CHUNK];
        }
        sink = null;
    }

    /**
     * Waits until the time since the last collection brought by allocation began is {@link #PAUSE_SHARE} times the
     * pause reckoned for this one (at most {@link #MOST_SPACING_NS}), and notes this one's start. The pause is
     * reckoned from the collectors' pauses since the last, and kept near the longest of the recent ones.
     */
    private static void spaceBroughtCollection() {
        if (broughtAt != 0) {
            pauseReckonedNs = reckonPause(pauseReckonedNs, (collectorTimes() - pausedAt) * 1_000_000L);
            final long until = broughtAt + spacing(pauseReckonedNs);
            for (long left = until - System.nanoTime(); left > 0; left = until - System.nanoTime())
                java.util.concurrent.locks.LockSupport.parkNanos(left);
        }
        broughtAt = System.nanoTime();
        pausedAt = collectorTimes();
    }

    /**
     * The pause the next collection brought by allocation is reckoned to take, in nanoseconds, from the one reckoned
     * for the last ({@code reckonedNs}) and the collectors' pauses since the last began ({@code pausedNs}): the
     * longest of the recent pauses, lowered by an eighth at each collection, so that one short pause after long ones
     * does not bring the next collection early.
     */
    static long reckonPause(long reckonedNs, long pausedNs) {
        return Math.max(pausedNs, reckonedNs - reckonedNs / 8);
    }

    /**
     * How long after the last collection brought by allocation began the next may begin, in nanoseconds, for the
     * pause reckoned for it: {@link #PAUSE_SHARE} times that pause, at most {@link #MOST_SPACING_NS}.
     */
    static long spacing(long reckonedNs) {
        return Math.min(MOST_SPACING_NS, reckonedNs * PAUSE_SHARE);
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
        // A collection running on another thread covers this one's forms too.
        if (!COLLECTING.compareAndSet(false, true)) {
            waitForBrought();
            return;
        }
        try {
            synchronized (COUNT) {
                if (held <= trigger) return; // another thread's collection gave enough back
                ++collections;
            }
            final long start = System.nanoTime();
            final long enough = held() - BOUND / 2;
            synchronized (COUNT) {
                bringing = explicitIgnored;
            }
            askCollection();
            long last = held();
            boolean interrupted = false;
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
                if (++still >= IDLE_STEPS) break;
                java.util.concurrent.locks.LockSupport.parkNanos(WAIT_STEP_NS);
                if (Thread.interrupted()) {
                    interrupted = true;
                    break;
                }
            }
            synchronized (COUNT) {
                // The next collection waits until the count grows by the bound above its lowest
                // point from here: the releases of what this one found lower the trigger as they
                // come, and what is still counted once the cleaner stopped giving back is in use.
                trigger = Math.max(BOUND, held + BOUND);
                waited += System.nanoTime() - start;
            }
            if (interrupted) Thread.currentThread().interrupt();
        } finally {
            synchronized (COUNT) {
                bringing = false;
                COLLECTING.set(false);
                COUNT.notifyAll();
            }
        }
    }

    /**
     * While another thread brings a collection (which may wait for its spacing), a thread whose count is half a bound
     * past the trigger waits for it to end, so that the threads that read on meanwhile hold at most that much
     * more.
     */
    private static void waitForBrought() {
        boolean interrupted = false;
        synchronized (COUNT) {
            final long deadline = System.nanoTime() + 2 * MOST_SPACING_NS;
            for (long left; bringing && held > trigger + BOUND / 2 && (left = deadline - System.nanoTime()) > 0;) {
                try {
                    COUNT.wait(Math.max(1, left / 1_000_000));
                } catch (InterruptedException e) {
                    interrupted = true;
                    break;
                }
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }
}
