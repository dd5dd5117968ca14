import com.Tamberly.NativeMemory;
import com.Tamberly.VOD;
import com.Tamberly.dom.Node;
import com.Tamberly.formmodel.ObjectModelManager;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

import java.nio.file.Files;
import java.nio.file.Path;

/**
 * What a program that drops what it read sees of the binding's native memory count, with the collector never
 * called by the program. Prints "N passed, N failed" and exits non-zero on a failure. Arguments: the mode and
 * its own.
 * <ul>
 * <li>{@code dom sample.xfdl count limitMiB}: documents read from a file through the object model (the DOM
 * example's way: a pool opened, the form read into a DOM document, its first child) and every proxy dropped; the
 * resident memory, sampled as the loop goes, stays within the limit of where it was after a warm-up.</li>
 * <li>{@code blank count limitMiB}: blank DOM forms made through the object model and dropped, the same way.</li>
 * <li>{@code queue count}: forms read and dropped; after each collection the binding asked for, the next reads
 * destroy what it found (the count falls below a quarter of the bound before the next collection); and once
 * reading stops right after a collection, what it found is destroyed all the same, within a bound; so is what a
 * collection of the program's own finds once reading stopped, each time.</li>
 * <li>{@code threads threads each limitMiB}: forms read and dropped on several threads at once stay within the
 * limit, the Java heap commits no more than it had at the start (but for one step of the collector's), and
 * the binding asks for about the collections one thread would.</li>
 * <li>{@code own count} (with {@code tamberly.nativeMemoryBound=0}): forms read and dropped, found by the
 * collections the program's own garbage brings, are destroyed by the reads that follow.</li>
 * <li>{@code noexplicit count limitMiB logfile} (under {@code -XX:+DisableExplicitGC}): forms read and dropped
 * stay within the limit, and the debug log says once that a collection asked for did not come.</li>
 * </ul>
 */
public final class NativeMemoryTest {
    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    static double waitScale() {
        return System.getenv("TB_WAIT_SCALE") == null ? 1 : Double.parseDouble(System.getenv("TB_WAIT_SCALE"));
    }

    /** One read of the loop under test; answers whether it read what it should. */
    interface Read {
        boolean read(int n) throws Exception;
    }

    /**
     * Runs `count` reads after a warm-up, sampling the resident memory every 100 reads, and checks that it stays
     * within `limitKib` of where it was after the warm-up (stops at the first sample over).
     */
    static void bounded(String what, Read read, int warmUp, int count, long limitKib) throws Exception {
        int bad = 0;
        for (int n = 0; n < warmUp; ++n) if (!read.read(n)) ++bad;
        final long base = DropForms.residentKib();
        long most = base;
        final long start = System.nanoTime();
        int done = 0;
        for (int n = 0; n < count; ++n, ++done) {
            if (!read.read(n)) ++bad;
            if (n % 100 == 99) {
                most = Math.max(most, DropForms.residentKib());
                if (most - base > limitKib) break;
            }
        }
        System.out.printf("%s: resident %d KiB after the warm-up, at most %d KiB more over %d reads in %.1f s;"
                + " %d collections asked for, %d KiB charged%n", what, base, most - base, done,
                (System.nanoTime() - start) / 1e9, NativeMemory.collections(), NativeMemory.held() / 1024);
        check(bad == 0, bad + " reads of " + what + " gave nothing");
        check(most - base <= limitKib, what + ": the resident memory grew by " + (most - base) + " KiB, at most "
                + limitKib);
    }

    /** Reads one form, walks to a field's literal and drops it. */
    static boolean readForm(XFDL xfdl, int n) throws Exception {
        FormNodeP form = xfdl.readFormFromString(DropForms.form(n), 0);
        String v = form.getChildren().getNext().getChildren().getNext().getLiteralByRef("value", (short) 0);
        return v != null && v.startsWith("value ");
    }

    /**
     * After each collection the binding asks for, the reads that follow destroy what the cleaner queues: the count
     * falls to about what was read since, well below a quarter of the bound, before the next collection (in all
     * but a tenth of the intervals, where the VM's cleaner thread came late). Then
     * reading stops right after a collection, and what it found is destroyed within a bound all the same.
     */
    static void queue(XFDL xfdl, int count) throws Exception {
        final long bound = NativeMemory.bound();
        long seen = NativeMemory.collections();
        long lowest = Long.MAX_VALUE;
        int intervals = 0;
        int high = 0;
        for (int n = 0; n < count; ++n) {
            check(readForm(xfdl, n), "a literal");
            final long now = NativeMemory.collections();
            if (now != seen) {
                // An interval between two collections ends (the first one starts from the program's own start).
                if (seen > 0 && lowest > bound / 4) {
                    ++high;
                    System.out.println("between collections " + seen + " and " + now + " the count stayed at "
                            + lowest / 1024 + " KiB or more");
                }
                if (seen > 0) ++intervals;
                seen = now;
                lowest = Long.MAX_VALUE;
            }
            lowest = Math.min(lowest, NativeMemory.held());
        }
        System.out.println(intervals + " intervals between collections, " + high + " of them stayed high");
        check(intervals >= 3, "at least 3 intervals between collections, not " + intervals);
        // The cleaner is the VM's own thread: on a loaded machine it may hand over a collection's finds only after
        // the next collection has begun. A queue that nobody empties leaves every interval high.
        check(high * 10 <= intervals, high + " of " + intervals + " intervals kept what the collection before found");

        // Reads until the binding asks for a collection, then stops reading.
        final long before = NativeMemory.collections();
        for (int n = 0; NativeMemory.collections() == before && n < count; ++n) readForm(xfdl, n);
        check(NativeMemory.collections() != before, "a collection while reading");
        final long stopped = System.nanoTime();
        final long deadline = stopped + (long) (5e9 * waitScale());
        while (NativeMemory.held() > bound / 8 && System.nanoTime() < deadline) Thread.sleep(5);
        System.out.printf("reading stopped: %d KiB charged after %.0f ms%n", NativeMemory.held() / 1024,
                (System.nanoTime() - stopped) / 1e6);
        check(NativeMemory.held() <= bound / 8, "with reading stopped, " + NativeMemory.held() / 1024
                + " KiB stay charged to the forms the last collection found");

        // Forms the program's own collection finds after it stopped reading: no call makes a form any more, so
        // the binding's own thread destroys them, each time reading stops (three rounds).
        for (int round = 1; round <= 3; ++round) {
            long base, asked, charged;
            // Fewer forms than the bound's worth: the binding asks for no collection. A form whose measure took in
            // another thread's allocations (the VM's compiler threads, on a loaded machine) may be charged enough
            // to ask for one all the same: the round then reads again, once what that collection found is gone.
            for (int tries = 1;; ++tries) {
                base = NativeMemory.held();
                asked = NativeMemory.collections();
                for (int n = 0; n < 16; ++n) readForm(xfdl, n);
                charged = NativeMemory.held() - base;
                if ((NativeMemory.collections() == asked && charged > 0) || tries == 5) break;
                System.out.println("round " + round + ", try " + tries + ": a collection was asked for while reading");
                final long settle = System.nanoTime() + (long) (5e9 * waitScale());
                while (NativeMemory.held() > bound / 8 && System.nanoTime() < settle) Thread.sleep(5);
            }
            check(NativeMemory.collections() == asked && charged > 0, "round " + round
                    + ": 16 forms read without a collection asked for, charged " + charged / 1024 + " KiB");
            // The program goes on with work of its own, which allocates, until the collector has run.
            final long ran = collectorCounts();
            final long until = System.nanoTime() + (long) (10e9 * waitScale());
            while (collectorCounts() == ran && System.nanoTime() < until) sink = new byte[256 << 10];
            sink = null;
            check(collectorCounts() != ran, "round " + round + ": a collection of the program's own");
            final long found = System.nanoTime();
            final long by = found + (long) (5e9 * waitScale());
            while (NativeMemory.held() > base + charged / 4 && System.nanoTime() < by) Thread.sleep(5);
            System.out.printf("reading stopped, round %d: %d of %d KiB still charged %.0f ms after the collection%n",
                    round, (NativeMemory.held() - base) / 1024, charged / 1024, (System.nanoTime() - found) / 1e6);
            check(NativeMemory.held() <= base + charged / 4, "round " + round + ": with reading stopped, "
                    + (NativeMemory.held() - base) / 1024 + " KiB stay charged to the forms a collection found");
        }
    }

    /** Keeps the test's own short-lived arrays from being optimised away. */
    static volatile byte[] sink;

    /** The collections the VM's collectors have run so far, as a program sees them. */
    static long collectorCounts() {
        long n = 0;
        for (java.lang.management.GarbageCollectorMXBean c : java.lang.management.ManagementFactory
                .getGarbageCollectorMXBeans())
            n += Math.max(0, c.getCollectionCount());
        return n;
    }

    /**
     * With the binding's collections turned off, the forms the program's own collections find (brought by the
     * Java garbage its reads leave, 256 KiB a read) are destroyed by the reads that follow: the count never holds
     * more than half of all the forms read (the collector's young generation grows to hold the garbage of a few
     * hundred reads; left to the binding's own thread, which waits for reading to stop, they would all stay).
     */
    static void own(XFDL xfdl, int count) throws Exception {
        check(NativeMemory.bound() <= 0, "the binding's collections turned off, not a bound of " + NativeMemory.bound());
        final long before = NativeMemory.held();
        check(readForm(xfdl, 0), "a literal");
        final long one = NativeMemory.held() - before;
        final long ran = collectorCounts();
        long most = 0;
        int bad = 0;
        for (int n = 1; n < count; ++n) {
            if (!readForm(xfdl, n)) ++bad;
            sink = new byte[256 << 10];
            most = Math.max(most, NativeMemory.held() - before);
        }
        sink = null;
        final long collected = collectorCounts() - ran;
        System.out.printf("%d forms read and dropped, %d KiB charged to the first: at most %d KiB charged at once,"
                + " %d collections of the program's own%n", count, one / 1024, most / 1024, collected);
        check(bad == 0, bad + " reads gave no literal");
        check(collected >= 3, "at least 3 collections of the program's own, not " + collected);
        check(one > 0 && most <= one * count / 2, "at most half the forms read charged at once: " + most / 1024
                + " KiB, " + (one > 0 ? most / one : 0) + " forms of " + count);
    }

    static long logLines(Path log, String text) throws Exception {
        if (!Files.exists(log)) return 0;
        // The log keeps every run's lines: it is read as a stream, not held whole in a small heap.
        try (java.util.stream.Stream<String> lines = Files.lines(log, java.nio.charset.StandardCharsets.ISO_8859_1)) {
            return lines.filter(l -> l.contains(text)).count();
        }
    }

    /**
     * Forms read and dropped on `threads` threads at once: the resident memory, sampled as they read, stays within
     * `limitKib` of where it was after a warm-up, the Java heap commits at most 128 MiB more than it had when the
     * program started (the binding's collections do not make the collector enlarge it: enlarged, it grows by
     * hundreds; on a loaded machine, whose longer pauses the collector weighs too, it may add a region or two), and the binding asks for
     * about as many
     * collections as one thread reading them all would (one collection serves every thread): at most one and a
     * half times the forms' charges over the bound, reckoned with the charge of the first form read, which is
     * above the others'. The warm-up reads 500 forms, and on until the binding has asked for three collections:
     * the collector's young generation takes its working size in its first collections (with the default heap,
     * up to a few hundred MiB that every later collection reuses).
     */
    static void threads(XFDL xfdl, int threads, int each, long limitKib) throws Exception {
        final long before = NativeMemory.held();
        check(readForm(xfdl, 0), "a literal");
        final long one = NativeMemory.held() - before;
        for (int n = 1; n < 500 || (NativeMemory.collections() < 3 && n < 5000); ++n) readForm(xfdl, n);
        final long base = DropForms.residentKib();
        final long asked = NativeMemory.collections();
        final java.util.concurrent.atomic.AtomicInteger bad = new java.util.concurrent.atomic.AtomicInteger();
        final Thread[] readers = new Thread[threads];
        for (int t = 0; t < threads; ++t) {
            final int first = t;
            readers[t] = new Thread(() -> {
                try {
                    for (int n = 0; n < each; ++n)
                        if (!readForm(xfdl, first * each + n)) bad.incrementAndGet();
                } catch (Exception e) {
                    bad.incrementAndGet();
                }
            });
            readers[t].start();
        }
        final long start = System.nanoTime();
        long most = base;
        for (Thread r : readers) {
            while (r.isAlive()) {
                most = Math.max(most, DropForms.residentKib());
                r.join(20);
            }
        }
        final long collections = NativeMemory.collections() - asked;
        final long expected = (long) threads * each * one / NativeMemory.bound();
        System.out.printf("%d threads, %d forms each dropped: resident %d KiB after the warm-up, at most %d KiB more"
                + " in %.1f s; %d collections asked for (%d KiB the first form's charge, %d collections for it all)%n",
                threads, each, base, most - base, (System.nanoTime() - start) / 1e9, collections, one / 1024, expected);
        final long grown = Runtime.getRuntime().totalMemory() - START_COMMITTED;
        System.out.printf("the Java heap committed %d MiB at the start, %d MiB more at the end%n",
                START_COMMITTED >> 20, grown >> 20);
        check(bad.get() == 0, bad.get() + " reads on the threads gave no literal");
        check(most - base <= limitKib, "the resident memory grew by " + (most - base) + " KiB, at most " + limitKib);
        check(grown <= 128L << 20, "the Java heap committed " + (grown >> 20) + " MiB more, at most 128");
        check(collections <= expected * 3 / 2 + 2, collections + " collections asked for, at most " + (expected * 3 / 2 + 2));
    }

    /** What the Java heap had committed when the program started. */
    static final long START_COMMITTED = Runtime.getRuntime().totalMemory();

    public static void main(String[] args) throws Exception {
        final String mode = args[0];
        VOD.initialize("tb_jnibind_native_memory", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        check(xfdl != null, "the XFDL library");
        if (mode.equals("dom")) {
            final String sample = args[1];
            DataPoolManager pools = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            ObjectModelManager om = (ObjectModelManager) registry.lookupInterface(
                    "com.Tamberly.formmodel.ObjectModelManager", 0x01000300, 0, null, null);
            bounded("DOM documents dropped", n -> {
                DataPool in = pools.openFile(sample, "rb");
                Node read = om.readDOMForm(in, "application/vnd.xfdl", 0x2 | 0x8);
                return read != null && read.getFirstChild() != null;
            }, 500, Integer.parseInt(args[2]), Long.parseLong(args[3]) * 1024);
        } else if (mode.equals("blank")) {
            ObjectModelManager om = (ObjectModelManager) registry.lookupInterface(
                    "com.Tamberly.formmodel.ObjectModelManager", 0x01000300, 0, null, null);
            bounded("blank DOM forms dropped", n -> {
                Node blank = om.createBlankDOMFormWithVersion("6.5.0");
                return blank != null;
            }, 500, Integer.parseInt(args[1]), Long.parseLong(args[2]) * 1024);
        } else if (mode.equals("queue")) {
            queue(xfdl, Integer.parseInt(args[1]));
        } else if (mode.equals("threads")) {
            threads(xfdl, Integer.parseInt(args[1]), Integer.parseInt(args[2]), Long.parseLong(args[3]) * 1024);
        } else if (mode.equals("own")) {
            own(xfdl, Integer.parseInt(args[1]));
        } else if (mode.equals("noexplicit")) {
            final Path log = Path.of(args[3]);
            final String said = "a collection asked for did not come";
            final long linesBefore = logLines(log, said);
            bounded("forms dropped, System.gc() turned off", n -> readForm(xfdl, n), 500, Integer.parseInt(args[1]),
                    Long.parseLong(args[2]) * 1024);
            final long said2 = logLines(log, said) - linesBefore;
            check(said2 == 1, "the debug log said " + said2 + " times that a collection did not come, not once");
        } else {
            check(false, "the mode " + mode);
        }
        Tally.finish();
    }
}
