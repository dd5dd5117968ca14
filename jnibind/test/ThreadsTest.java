import com.Tamberly.VOD;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Forms read from several Java threads at once: each thread reads its own forms from a file
 * and from text, walks them, reads a literal and destroys every other pair. Every load must
 * give its form (none lost to a failure) and the JVM must survive. Prints "N passed, N failed"
 * and exits non-zero on a failure. Arguments: libjnibind.so, a scratch folder, the number of
 * threads, the loads per thread, and "nodestroy" to destroy no form.
 */
public final class ThreadsTest {
    static final String NS = "http://www.tamberly.example/XFDL/6.5";

    static String form(int thread, int n) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\" version=\"6.5\">\n"
                + "   <globalpage sid=\"global\">\n"
                + "      <global sid=\"global\"><formid><title>T" + thread + "</title></formid></global>\n"
                + "   </globalpage>\n"
                + "   <page sid=\"PAGE1\">\n"
                + "      <global sid=\"global\"><label>Page 1</label></global>\n"
                + "      <field sid=\"NAME\"><value>t" + thread + "-" + n + "</value></field>\n"
                + "      <field sid=\"A\"><value>2</value></field>\n"
                + "      <field sid=\"B\"><value>3</value></field>\n"
                + "      <field sid=\"TOTAL\"><value xfdl:compute=\"A.value + B.value\"></value></field>\n"
                + "   </page>\n"
                + "</XFDL>\n";
    }

    static int count(FormNodeP node) throws Exception {
        int n = 0;
        for (FormNodeP c = node.getChildren(); c != null; c = c.getNext()) n += 1 + count(c);
        return n;
    }

    public static void main(String[] args) throws Exception {
        Path scratch = Files.createTempDirectory(Path.of(args[1]), "threads");
        final int threads = Integer.parseInt(args[2]);
        final int loads = Integer.parseInt(args[3]);
        final boolean destroy = args.length < 5 || !args[4].equals("nodestroy");
        VOD.initialize("tb_jnibind_threads", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        final XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        if (xfdl == null) {
            System.out.println("FAILED the XFDL library");
            System.exit(1);
        }
        final List<Path> files = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            Path f = scratch.resolve("form" + t + ".xfdl");
            Files.writeString(f, form(t, -1), StandardCharsets.UTF_8);
            files.add(f);
        }
        final AtomicInteger passed = new AtomicInteger();
        final AtomicInteger failed = new AtomicInteger();
        final CountDownLatch start = new CountDownLatch(1);
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; ++t) {
            final int id = t;
            Thread w = new Thread(() -> {
                try {
                    start.await();
                    for (int n = 0; n < loads; ++n) {
                        FormNodeP fromFile = xfdl.readForm(files.get(id).toString(), 0);
                        FormNodeP fromText = xfdl.readFormFromString(form(id, n), 0);
                        final boolean ok = fromFile != null && fromText != null && count(fromFile) == count(fromText)
                                && ("t" + id + "-" + n).equals(fromText.getLiteralByRef("PAGE1.NAME.value", (short) 0))
                                && ("t" + id + "--1").equals(fromFile.getLiteralByRef("PAGE1.NAME.value", (short) 0));
                        if (ok) {
                            passed.incrementAndGet();
                        } else {
                            failed.incrementAndGet();
                            System.out.println("FAILED thread " + id + " load " + n + " gave another form");
                        }
                        // Half the forms are given back at once, the others left to the collector.
                        if (destroy && n % 2 == 0) {
                            if (fromFile != null) fromFile.destroy();
                            if (fromText != null) fromText.destroy();
                        }
                    }
                } catch (Throwable e) {
                    failed.incrementAndGet();
                    System.out.println("FAILED thread " + id + ": " + e);
                    e.printStackTrace(System.out);
                }
            });
            workers.add(w);
            w.start();
        }
        start.countDown();
        for (Thread w : workers) w.join();
        System.out.println(passed.get() + " passed, " + failed.get() + " failed");
        System.exit(failed.get() == 0 && passed.get() == threads * loads ? 0 : 1);
    }
}
