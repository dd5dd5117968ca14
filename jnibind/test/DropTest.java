import com.Tamberly.NativeMemory;
import com.Tamberly.VOD;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

/**
 * Proxies left to the garbage collector give their native objects back: forms read and dropped without
 * destroy() (with proxies of their nodes dropped too) leave the process's resident memory flat, a node's proxy
 * keeps its form usable after the form's own proxy is dropped, and an explicit destroy() before the collector
 * runs is not undone twice. Prints "N passed, N failed" and exits non-zero on a failure. Arguments:
 * libjnibind.so, the number of forms to drop, the resident growth allowed in MiB, and "unforced" for the loop
 * of an ordinary program: forms read and dropped and the collector never called, whose resident memory stays
 * within the limit all along because the native memory the forms hold counts toward a collection. With "pair"
 * (a number of rounds, and the counts of reading threads such as "1,4") it is the measured pair of that loop
 * against the same loop with destroy(), for each count of threads: it prints
 * the ratios and checks only the reads (the limit is then unused).
 */
public final class DropTest {
    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    private static final java.lang.ref.Cleaner WATCH = java.lang.ref.Cleaner.create();
    private static final java.util.concurrent.atomic.AtomicInteger collected = new java.util.concurrent.atomic.AtomicInteger();
    private static int read;

    /**
     * Reads `count` forms, walks a few nodes of each and drops everything without destroy(), in batches: after each
     * batch the program goes on reading forms until the collections the binding asks for (as the forms' native memory
     * grows; the proxies are small, and a native form does not press the Java heap) found every form of the batches
     * unreachable.
     */
    static void drop(XFDL xfdl, int count) throws Exception {
        for (int n = 0; n < count; ++n) {
            readOne(xfdl, n);
            if (n % 250 == 249 || n == count - 1) collect(xfdl);
        }
    }

    /** Reads one form, walks a few of its nodes and drops them (out of the caller's frame once it returns). */
    static void readOne(XFDL xfdl, int n) throws Exception {
        FormNodeP form = xfdl.readFormFromString(DropForms.form(n), 0);
        ++read;
        WATCH.register(form, collected::incrementAndGet);
        FormNodeP page = form.getChildren().getNext();
        for (FormNodeP f = page.getChildren().getNext(); f != null; f = f.getNext()) {
            if (f.getNext() == null) check(f.getLiteralByRef("value", (short) 0).startsWith("value "), "a literal");
        }
    }

    /** The node reached from `node` by the steps named (space-separated; none: `node` itself), or null. */
    static FormNodeP walk(FormNodeP node, String names) throws Exception {
        for (String step : names.isEmpty() ? new String[0] : names.split(" ")) {
            if (node == null) return null;
            switch (step) {
                case "getChildren" -> node = node.getChildren();
                case "getNext" -> node = node.getNext();
                case "getLast" -> node = node.getLast();
                case "getPrevious" -> node = node.getPrevious();
                case "getParent" -> node = node.getParent();
                default -> throw new IllegalArgumentException(step);
            }
        }
        return node;
    }

    /** Reads a form and destroys it through another proxy of its root, reached from its first page. */
    static void destroyThroughAnother(XFDL xfdl, int n) throws Exception {
        FormNodeP f = xfdl.readFormFromString(DropForms.form(n), 0);
        ++read;
        WATCH.register(f, collected::incrementAndGet);
        FormNodeP again = f.getChildren().getParent();
        check(again != null && again != f, "the root again through a page");
        if (again != null) again.destroy();
    }

    /**
     * Reads and drops more forms (not counted) until every form counted so far was found unreachable, within a
     * bounded wait: what a program that goes on reading does, whose reads bring the binding's collections.
     */
    static void collect(XFDL xfdl) throws Exception {
        final double scale = System.getenv("TB_WAIT_SCALE") == null ? 1 : Double.parseDouble(System.getenv("TB_WAIT_SCALE"));
        final long deadline = System.nanoTime() + (long) (60e9 * scale);
        for (int n = 0; collected.get() < read && System.nanoTime() < deadline; ++n) readMore(xfdl, n);
        check(collected.get() >= read, "the collector found " + collected.get() + " of " + read + " forms unreachable");
    }

    /** Reads one form that no count watches, walks to its first field and drops it. */
    static void readMore(XFDL xfdl, int n) throws Exception {
        FormNodeP form = xfdl.readFormFromString(DropForms.form(n), 0);
        check(form.getChildren().getNext().getChildren().getNext() != null, "a field");
    }

    /** Waits, reading nothing, until the resident memory is within `limitKib` of `base`, within a bounded wait. */
    static long settle(long base, long limitKib) throws Exception {
        final double scale = System.getenv("TB_WAIT_SCALE") == null ? 1 : Double.parseDouble(System.getenv("TB_WAIT_SCALE"));
        final long deadline = System.nanoTime() + (long) (30e9 * scale);
        long now = DropForms.residentKib();
        while (now - base > limitKib && System.nanoTime() < deadline) {
            Thread.sleep(10);
            now = DropForms.residentKib();
        }
        return now;
    }

    /**
     * Reads `count` forms and drops each (with the proxies of a few of its nodes) without destroy() and without
     * ever calling the collector, as a program that forgets to release would: the resident memory, sampled as
     * the loop goes, stays within `limitKib` of where it was after a warm-up. Stops at the first sample over.
     */
    static void unforced(XFDL xfdl, int count, long limitKib) throws Exception {
        final int warmUp = 1000;
        final int every = 250;
        for (int n = 0; n < warmUp; ++n) readOne(xfdl, n);
        final long base = DropForms.residentKib();
        long most = base;
        final long start = System.nanoTime();
        for (int n = 0; n < count; ++n) {
            readOne(xfdl, n);
            if (n % every == every - 1) {
                most = Math.max(most, DropForms.residentKib());
                if (most - base > limitKib) break;
            }
        }
        final double seconds = (System.nanoTime() - start) / 1e9;
        System.out.printf("resident: %d KiB after the warm-up, at most %d KiB over %d forms dropped in %.1f s;"
                + " %d collections asked for, %.1f s in them, %d KiB still charged%n", base, most, count, seconds,
                NativeMemory.collections(), NativeMemory.waitedNanos() / 1e9, NativeMemory.held() / 1024);
        check(most - base <= limitKib, "the resident memory grew by " + (most - base) + " KiB, at most " + limitKib);
        check(NativeMemory.collections() > 0, "the native memory of dropped forms asked for a collection");
    }

    /** Reads one form, walks its first field or all of them, and destroys it or drops it. */
    static void readWalk(XFDL xfdl, int n, boolean all, boolean destroy) throws Exception {
        FormNodeP form = xfdl.readFormFromString(DropForms.form(n), 0);
        FormNodeP page = form.getChildren().getNext();
        FormNodeP f = page.getChildren().getNext();
        String value = f.getLiteralByRef("value", (short) 0);
        if (all) {
            while (f.getNext() != null) f = f.getNext();
            value = f.getLiteralByRef("value", (short) 0);
        }
        if (value == null || !value.startsWith("value ")) pairFaults.incrementAndGet();
        if (destroy) form.destroy();
    }

    private static final java.util.concurrent.atomic.AtomicInteger pairFaults = new java.util.concurrent.atomic.AtomicInteger();

    /**
     * One round of a pair: `count` forms read, walked and destroyed or dropped, in seconds. A dropped round's time
     * holds the collections the binding asked for as its forms' memory grew, and the destroys of what they found.
     */
    static double round(XFDL xfdl, int count, boolean all, boolean destroy, int threads, double[] cpu) throws Exception {
        final long cpuStart = CPU.getProcessCpuTime();
        final long start = System.nanoTime();
        if (threads <= 1) {
            for (int n = 0; n < count; ++n) readWalk(xfdl, n, all, destroy);
        } else {
            // The forms split among the threads, each reading, walking and destroying or dropping its own.
            final Thread[] readers = new Thread[threads];
            final Exception[] failure = new Exception[1];
            for (int t = 0; t < threads; ++t) {
                final int first = t;
                readers[t] = new Thread(() -> {
                    try {
                        for (int n = first; n < count; n += threads) readWalk(xfdl, n, all, destroy);
                    } catch (Exception e) {
                        synchronized (failure) {
                            failure[0] = e;
                        }
                    }
                });
                readers[t].start();
            }
            for (Thread r : readers) r.join();
            if (failure[0] != null) throw failure[0];
        }
        final double wall = (System.nanoTime() - start) / 1e9;
        cpu[0] = (CPU.getProcessCpuTime() - cpuStart) / 1e9;
        return wall;
    }

    /** The process's CPU time (every thread's: the collector's and the cleaner's too). */
    private static final com.sun.management.OperatingSystemMXBean CPU =
            (com.sun.management.OperatingSystemMXBean) java.lang.management.ManagementFactory.getOperatingSystemMXBean();

    static double median(double[] v) {
        double[] s = v.clone();
        java.util.Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    /**
     * The measured pair: rounds of `count` forms destroyed and dropped, alternating, for the loop that walks one
     * field and the one that walks all 40, `rounds` of each; prints each round's time and the medians' ratios
     * (dropped / destroyed) in wall time and in the process's CPU time, and the resident memory. It checks the
     * reads, never a time or a memory bound: the ratio is a measurement, read from the output.
     */
    static void pair(XFDL xfdl, int count, int rounds, int threads) throws Exception {
        System.out.printf("%d reading thread%s%n", threads, threads == 1 ? "" : "s");
        for (int n = 0; n < 500; ++n) readWalk(xfdl, n, true, n % 2 == 0);
        final long base = DropForms.residentKib();
        long most = base;
        final double[][] t = new double[4][rounds];
        final double[][] c = new double[4][rounds];
        final long[][] n = new long[4][rounds];
        final double[] cpu = new double[1];
        final String[] names = {"one field, destroyed", "one field, dropped", "40 fields, destroyed", "40 fields, dropped"};
        final long collectionsBefore = NativeMemory.collections();
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 4; ++k) {
                // Each round starts on the other side of the pair than the last one ended on.
                final int side = (r % 2 == 0) ? k : (k ^ 1);
                final long asked = NativeMemory.collections();
                t[side][r] = round(xfdl, count, side >= 2, side % 2 == 0, threads, cpu);
                c[side][r] = cpu[0];
                n[side][r] = NativeMemory.collections() - asked;
                most = Math.max(most, DropForms.residentKib());
            }
            System.out.printf("round %d: %.3f %.3f %.3f %.3f s (CPU %.3f %.3f %.3f %.3f s; collections %d %d %d %d)%n",
                    r + 1, t[0][r], t[1][r], t[2][r], t[3][r], c[0][r], c[1][r], c[2][r], c[3][r], n[0][r], n[1][r],
                    n[2][r], n[3][r]);
        }
        for (int k = 0; k < 4; ++k) {
            double lo = t[k][0], hi = t[k][0];
            for (double x : t[k]) { lo = Math.min(lo, x); hi = Math.max(hi, x); }
            System.out.printf("%s: median %.3f s for %d forms (%.1f us a form), %.3f-%.3f%n", names[k], median(t[k]),
                    count, median(t[k]) / count * 1e6, lo, hi);
        }
        for (int k = 0; k < 4; k += 2) {
            double worst = 0;
            for (int r = 0; r < rounds; ++r) worst = Math.max(worst, t[k + 1][r] / t[k][r]);
            double worstCpu = 0;
            for (int r = 0; r < rounds; ++r) worstCpu = Math.max(worstCpu, c[k + 1][r] / c[k][r]);
            System.out.printf("ratio dropped/destroyed, %s: %.3f (median of %d rounds; worst round %.3f);"
                    + " in CPU time %.3f (worst round %.3f)%n", k == 0 ? "one field" : "40 fields",
                    median(t[k + 1]) / median(t[k]), rounds, worst, median(c[k + 1]) / median(c[k]), worstCpu);
        }
        System.out.printf("collections asked for: %d, %.2f s in them; resident at most %d KiB over %d KiB%n",
                NativeMemory.collections() - collectionsBefore, NativeMemory.waitedNanos() / 1e9, most - base, base);
        check(pairFaults.get() == 0, pairFaults.get() + " reads of the pair gave no literal");
    }

    public static void main(String[] args) throws Exception {
        final int count = Integer.parseInt(args[1]);
        final long limitKib = Long.parseLong(args[2]) * 1024;
        VOD.initialize("tb_jnibind_drop", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        check(xfdl != null, "the XFDL library");
        if (args.length > 4 && args[3].equals("pair")) {
            // The thread counts to measure the pair with (one pair each, in this order): "1,4", or 1.
            for (String threads : (args.length > 5 ? args[5] : "1").split(","))
                pair(xfdl, count, Integer.parseInt(args[4]), Integer.parseInt(threads));
            Tally.finish();
        }
        if (args.length > 3 && args[3].equals("unforced")) {
            unforced(xfdl, count, limitKib);
            Tally.finish();
        }

        // A node's proxy keeps its form, whichever step reached it (getLast gives a node's last sibling): each
        // form's own proxy, and every proxy on the way, is dropped at once. A row: the steps from the form, then
        // from the node reached the steps to a field, and the field's value.
        final String[][] steps = {
            {"getChildren getNext", "getChildren getNext", "value -1 0"},
            {"getChildren getNext getChildren getLast", "", "value -1 39"},
            {"getChildren getNext getChildren getLast getPrevious", "", "value -1 38"},
            {"getChildren getNext getChildren getParent", "getChildren getLast", "value -1 39"},
        };
        final FormNodeP[] reached = new FormNodeP[steps.length];
        for (int i = 0; i < steps.length; ++i)
            reached[i] = walk(xfdl.readFormFromString(DropForms.form(-1), 0), steps[i][0]);
        // The same in the older package, whose proxy classes give the keeper the same way.
        com.vexo.xfdl.XFDL older = (com.vexo.xfdl.XFDL) ((com.vexo.vqx.VQX) com.vexo.vod.VQSGetGlobalVQX())
                .LookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        com.vexo.xfdl.formNodeP olderPage = older.ReadFormFromString(DropForms.form(-1), 0).GetChildren().GetNext()
                .GetChildren().GetLast().GetPrevious().GetParent();
        drop(xfdl, 200); // 200 forms dropped and collected meanwhile
        check("value -1 0".equals(olderPage.GetChildren().GetNext().GetLiteralByRef("value", (short) 0)),
                "a node's proxy of the older package keeps its form after the form's proxy was dropped");
        for (int i = 0; i < steps.length; ++i) {
            FormNodeP field = walk(reached[i], steps[i][1]);
            check(field != null && steps[i][2].equals(field.getLiteralByRef("value", (short) 0)),
                    "a node's proxy reached by " + steps[i][0] + " keeps its form after the form's proxy was dropped");
        }

        // A form destroyed explicitly and then collected is destroyed once (no crash, no failure).
        for (int i = 0; i < 200; ++i) {
            FormNodeP f = xfdl.readFormFromString(DropForms.form(i), 0);
            FormNodeP p = f.getChildren();
            f.destroy();
            check(p != null, "a page before the destroy");
        }

        // A form destroyed through another proxy of its root (reached from one of its nodes) is not destroyed a
        // second time when the collector finds its own proxy unreachable.
        for (int i = 0; i < 200; ++i) destroyThroughAnother(xfdl, i);
        collect(xfdl);

        // Warm up, then the resident memory with `count` more forms dropped stays within the limit.
        drop(xfdl, count / 5);
        long base = DropForms.residentKib();
        drop(xfdl, count);
        long after = settle(base, limitKib);
        System.out.println("resident: " + base + " KiB before, " + after + " KiB after " + count + " dropped forms");
        check(after - base <= limitKib, "the resident memory grows by " + (after - base) + " KiB, at most " + limitKib);
        // With no form read any more, what the collector found is still destroyed (by the native memory's own
        // thread, since no form-making call comes to do it): the count falls to the one form still in use.
        final double scale = System.getenv("TB_WAIT_SCALE") == null ? 1 : Double.parseDouble(System.getenv("TB_WAIT_SCALE"));
        final long deadline = System.nanoTime() + (long) (30e9 * scale);
        while (NativeMemory.held() > (4L << 20) && System.nanoTime() < deadline) Thread.sleep(10);
        check(NativeMemory.held() <= (4L << 20), "with no form read, " + NativeMemory.held() / 1024
                + " KiB still charged to dropped forms");
        java.lang.ref.Reference.reachabilityFence(reached);
        java.lang.ref.Reference.reachabilityFence(olderPage);
        Tally.finish();
    }
}
