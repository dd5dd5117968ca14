import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSUserDataNativeProxy;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

/**
 * The cost of generated natives against bare JNI functions making the same C calls, both timed in one run: a
 * typed value's long (VQUDGetLong), a form node's flags (ZFLGetFlags), a literal by reference
 * (ZFLGetLiteralByRefW) and a walk over a page's 40 items (ZFLGetChildren, ZFLGetNext: the generated natives make
 * a proxy per step; one bare peer makes a new object of a small final class holding the node's address, the least
 * a Java API can hand back, the other answers the address itself). Arguments: libjnibind.so and the peer's
 * library. Prints the time per call of each pair and their ratio, the best of seven rounds, the rounds of the two
 * sides alternating.
 */
public final class JniBench {
    private static native long objectOf(Object proxy);

    private static native void release(long object);

    private static native int bareGetLong(long object);

    private static native int bareGetFlags(long node);

    private static native String bareLiteral(long node, String reference);

    private static native long bareChildren(long node);

    private static native long bareNext(long node);

    /**
     * The least a Java API can hand back for a node: a new object of a small final class that holds the node's
     * address (made with AllocObject and SetLongField), whose natives read the address back from the field.
     */
    static final class Node {
        @SuppressWarnings("unused")
        private long address;

        private Node() {}

        native Node children();

        native Node next();
    }

    /** A node object for the node, as the peer's natives make them. */
    private static native Node bareNode(long node);

    private interface Body {
        long run(int n) throws Exception;
    }

    private static long sink;

    /**
     * The share of each body's calls a round makes (system property jnibench.scale, 1 by default): a run under
     * callgrind, which counts the instructions of each native, makes a small share of them.
     */
    private static final double SCALE = Double.parseDouble(System.getProperty("jnibench.scale", "1"));

    /**
     * The best time per call of each body over seven rounds of `n` calls, the bodies' rounds alternating (after one
     * round of each for warming up), so that both sides meet the same load of the machine.
     */
    private static double[] best(int n, Body... bodies) throws Exception {
        n = Math.max(41, (int) (n * SCALE));
        double[] best = new double[bodies.length];
        java.util.Arrays.fill(best, Double.MAX_VALUE);
        for (int round = 0; round < 8; ++round) {
            for (int b = 0; b < bodies.length; ++b) {
                long t0 = System.nanoTime();
                sink += bodies[b].run(n);
                long t1 = System.nanoTime();
                if (round > 0) best[b] = Math.min(best[b], (t1 - t0) / (double) n);
            }
        }
        return best;
    }

    private static void row(String what, double generated, double bare) {
        System.out.printf("%-28s generated %7.1f ns/call, bare JNI %7.1f ns/call, ratio %.2f%n", what, generated, bare,
                generated / bare);
    }

    private static void row(String what, double[] times) {
        row(what, times[0], times[1]);
    }

    public static void main(String[] args) throws Exception {
        System.setProperty("tamberly.jnibind", args[0]); // the generated proxies load it from there
        System.load(args[1]);
        VOD.initialize("tb_jnibind_bench", "1.0", "6.5");
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        VQSUserDataNativeProxy value = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                0x01000300, 0, 0);
        value.setLong(5);
        long object = objectOf(value);
        row("VQSUserData.getLong", best(2_000_000, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += value.getLong();
            return s;
        }, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += bareGetLong(object);
            return s;
        }));
        release(object);

        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        String ns = "http://www.tamberly.example/XFDL/6.5";
        StringBuilder text = new StringBuilder("<?xml version=\"1.0\"?><XFDL xmlns=\"" + ns + "\" version=\"6.5\">"
                + "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage><page sid=\"PAGE1\"><global sid=\"global\"/>");
        for (int i = 0; i < 40; ++i) text.append("<field sid=\"F").append(i).append("\"><value>v").append(i).append("</value></field>");
        FormNodeP form = xfdl.readFormFromString(text.append("</page></XFDL>").toString(), 0);
        FormNodeP page = form.getChildren().getNext();
        long pageNode = objectOf(page);
        row("FormNodeP.getFlags", best(2_000_000, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += page.getFlags();
            return s;
        }, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += bareGetFlags(pageNode);
            return s;
        }));
        row("FormNodeP.getLiteralByRef", best(500_000, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += page.getLiteralByRef("F7.value", (short) 0).length();
            return s;
        }, n -> {
            long s = 0;
            for (int i = 0; i < n; ++i) s += bareLiteral(pageNode, "F7.value").length();
            return s;
        }));
        // One call per step of the walk: a page's first child and then 40 more steps. The generated natives make a
        // proxy per step; one peer makes the least object a Java API can hand back, the other answers addresses.
        Node pageObject = bareNode(pageNode);
        double[] walk = best(410_000, n -> {
            long s = 0;
            for (int i = 0; i < n / 41; ++i)
                for (FormNodeP c = page.getChildren(); c != null; c = c.getNext()) ++s;
            return s;
        }, n -> {
            long s = 0;
            for (int i = 0; i < n / 41; ++i)
                for (Node c = pageObject.children(); c != null; c = c.next()) ++s;
            return s;
        }, n -> {
            long s = 0;
            for (int i = 0; i < n / 41; ++i)
                for (long c = bareChildren(pageNode); c != 0; c = bareNext(c)) ++s;
            return s;
        });
        row("child walk, object peer", walk[0], walk[1]);
        row("child walk, raw peer", walk[0], walk[2]);
        release(pageNode);
        System.out.println("(" + sink % 2 + ")");
        form.destroy();
    }
}
