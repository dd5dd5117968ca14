import com.Tamberly.NativeMemory;
import com.Tamberly.VEXOProxy;
import com.Tamberly.VOD;
import com.Tamberly.error.VEXOException;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.FormNodePNativeProxy;
import com.Tamberly.xfdl.XFDL;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The proxies of a form's nodes: a proxy used after its form was destroyed, or after its node was destroyed through
 * another proxy, throws, also once the freed nodes serve another form; giving up one proxy of a node leaves the
 * node's other proxies working; the handles of dropped forms' nodes go back to the table; explicit destroys on
 * several threads race the collector's without a failure. Prints "N passed, N failed" and exits non-zero on a
 * failure. Argument: libjnibind.so.
 */
public final class NodeProxiesTest {
    private static final AtomicInteger passed = new AtomicInteger();
    private static final AtomicInteger failed = new AtomicInteger();

    private static void check(boolean ok, String what) {
        if (ok) {
            passed.incrementAndGet();
        } else {
            failed.incrementAndGet();
            System.out.println("FAILED " + what);
        }
    }

    static final String NS = "http://www.tamberly.example/XFDL/6.5";

    static String form(int n) {
        StringBuilder b = new StringBuilder();
        b.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"").append(NS).append("\" version=\"6.5\">\n")
                .append("<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n<page sid=\"PAGE1\">\n")
                .append("<global sid=\"global\"/>\n");
        for (int i = 0; i < 12; ++i)
            b.append("<field sid=\"F").append(i).append("\"><value>value ").append(n).append(' ').append(i)
                    .append("</value></field>\n");
        return b.append("</page>\n</XFDL>\n").toString();
    }

    private interface Call {
        Object run() throws Exception;
    }

    /** Whether the call throws the binding's exception (anything else thrown, or an answer, is a failure). */
    private static boolean throwsVexo(Call c) {
        try {
            c.run();
            return false;
        } catch (VEXOException e) {
            return true;
        } catch (Exception | Error e) {
            System.out.println("unexpected " + e);
            return false;
        }
    }

    /** The calls a program makes on a node, each of which must throw once the node has ended. */
    private static void checkEnded(String what, FormNodeP node) {
        final Object[][] calls = {
                {"getIdentifier", (Call) node::getIdentifier},
                {"getFlags", (Call) node::getFlags},
                {"getLiteralByRef", (Call) () -> node.getLiteralByRef("value", (short) 0)},
                {"getChildren", (Call) node::getChildren},
                {"getNext", (Call) node::getNext},
                {"getParent", (Call) node::getParent},
        };
        for (Object[] c : calls) check(throwsVexo((Call) c[1]), what + ": " + c[0] + " throws");
    }

    /** The first field of a form's first page below the global page. */
    private static FormNodeP firstField(FormNodeP form) throws VEXOException {
        return form.getChildren().getNext().getChildren().getNext();
    }

    /** Reads forms so that the nodes the class pools hold serve new nodes; their proxies are dropped. */
    private static void reuseNodes(XFDL xfdl) throws VEXOException {
        for (int i = 0; i < 4; ++i) {
            FormNodeP other = xfdl.readFormFromString(form(100 + i), 0);
            for (FormNodeP n = firstField(other); n != null; n = n.getNext()) n.getIdentifier();
            other.destroy();
        }
        List<FormNodeP> live = new ArrayList<>();
        for (int i = 0; i < 4; ++i) live.add(xfdl.readFormFromString(form(200 + i), 0));
        for (FormNodeP f : live)
            for (FormNodeP n = firstField(f); n != null; n = n.getNext()) n.getIdentifier();
        reused.addAll(live); // destroyed at the end, so that they hold their nodes meanwhile
    }

    private static final List<FormNodeP> reused = new ArrayList<>();

    static void afterFormDestroy(XFDL xfdl) throws Exception {
        FormNodeP form = xfdl.readFormFromString(form(1), 0);
        FormNodeP page = form.getChildren().getNext();
        FormNodeP field = page.getChildren().getNext();
        FormNodeP value = field.getChildren();
        FormNodeP root = page.getParent();
        check(root != form && field != page.getChildren().getNext(), "every step makes a new proxy, as ever");
        form.destroy();
        checkEnded("a page after its form's destroy", page);
        checkEnded("a field after its form's destroy", field);
        checkEnded("an option after its form's destroy", value);
        checkEnded("another proxy of the root after the form's destroy", root);
        reuseNodes(xfdl);
        checkEnded("a page after its form's destroy, its node reused", page);
        checkEnded("a field after its form's destroy, its node reused", field);
        checkEnded("an option after its form's destroy, its node reused", value);
    }

    static void afterNodeDestroy(XFDL xfdl) throws Exception {
        FormNodeP form = xfdl.readFormFromString(form(2), 0);
        FormNodeP field = firstField(form);
        FormNodeP same = form.getChildren().getNext().getChildren().getNext();
        FormNodeP option = same.getChildren();
        FormNodeP next = field.getNext();
        same.destroy();
        checkEnded("the destroyed node's own proxy", same);
        checkEnded("another proxy of a destroyed node", field);
        checkEnded("a proxy of a destroyed node's option", option);
        check("F1".equals(next.getIdentifier()), "the destroyed node's sibling still works");
        reuseNodes(xfdl);
        checkEnded("another proxy of a destroyed node, its node reused", field);
        checkEnded("a proxy of a destroyed node's option, its node reused", option);
        check("F1".equals(next.getIdentifier()), "the sibling after the nodes were reused");
        form.destroy();
        checkEnded("the sibling after its form's destroy", next);
    }

    static void giveUpOneProxy(XFDL xfdl) throws Exception {
        FormNodeP form = xfdl.readFormFromString(form(3), 0);
        FormNodeP a = firstField(form);
        FormNodeP b = firstField(form);
        FormNodePNativeProxy copy = new FormNodePNativeProxy();
        copy.Proxy_SetCObject(((VEXOProxy) a).Proxy_GetCObject(), false);
        check("F0".equals(copy.getIdentifier()), "a proxy of the program's own given a node proxy's handle");
        VOD.ClearProxy(a);
        check(((VEXOProxy) a).Proxy_GetCObject() == 0, "a given-up node proxy holds no handle");
        checkEnded("a given-up node proxy", a);
        VOD.ClearProxy(a); // a second give-up does nothing
        check("F0".equals(b.getIdentifier()), "the node's other proxy after one was given up");
        VOD.ClearProxy(copy);
        check("F0".equals(b.getIdentifier()), "the node's other proxy after the program's copy was given up");
        check("value 3 0".equals(b.getLiteralByRef("value", (short) 0)), "the other proxy reads the node");
        form.destroy();
        checkEnded("the other proxy after the form's destroy", b);
    }

    /** The slot of a handle (its low 32 bits are the slot's index plus one). */
    private static long slot(Object proxy) {
        return ((VEXOProxy) proxy).Proxy_GetCObject() & 0xffffffffL;
    }

    /**
     * Forms read, walked and dropped: the collections the binding asks for as their native memory grows (the bound is
     * set low for this program) give the dropped forms back, and the slots of their nodes' handles are reused, so the
     * highest slot seen stays far below one per node crossed.
     */
    static void droppedNodesGiveTheirSlotsBack(XFDL xfdl) throws Exception {
        final int forms = 3000;
        final long collectionsBefore = NativeMemory.collections();
        long highest = 0;
        int crossed = 0;
        for (int n = 0; n < forms; ++n) {
            FormNodeP f = xfdl.readFormFromString(form(n), 0);
            for (FormNodeP p = f.getChildren(); p != null; p = p.getNext())
                for (FormNodeP i = p.getChildren(); i != null; i = i.getNext()) {
                    highest = Math.max(highest, slot(i));
                    ++crossed;
                }
        }
        System.out.println("highest slot " + highest + " of " + crossed + " node proxies, "
                + (NativeMemory.collections() - collectionsBefore) + " collections");
        check(NativeMemory.collections() > collectionsBefore, "the dropped forms' memory asked for collections");
        check(highest < crossed / 4, "the highest slot " + highest + " stays far below the " + crossed + " proxies made");
    }

    /**
     * Threads read forms, walk them and destroy every other one explicitly, through the form's own proxy or another
     * proxy of its root reached from a page, and drop the rest, whose memory makes the binding ask for collections
     * meanwhile, so the collector's destroys race the explicit ones; the proxies of the destroyed forms' nodes throw,
     * and nothing fails.
     */
    static void destroysRaceTheCollector(XFDL xfdl) throws Exception {
        final long collectionsBefore = NativeMemory.collections();
        List<Thread> threads = new ArrayList<>();
        final AtomicInteger wrong = new AtomicInteger();
        for (int t = 0; t < 4; ++t) {
            final int id = t;
            threads.add(new Thread(() -> {
                try {
                    for (int n = 0; n < 1500; ++n) {
                        FormNodeP f = xfdl.readFormFromString(form(id * 10000 + n), 0);
                        FormNodeP page = f.getChildren().getNext();
                        FormNodeP field = page.getChildren().getNext();
                        if (!("value " + (id * 10000 + n) + " 0").equals(field.getLiteralByRef("value", (short) 0)))
                            wrong.incrementAndGet();
                        if (n % 2 == 0) {
                            if (n % 4 == 0) f.destroy();
                            else page.getParent().destroy();
                            if (!throwsVexo(field::getIdentifier)) wrong.incrementAndGet();
                        }
                    }
                } catch (Exception e) {
                    System.out.println("unexpected " + e);
                    wrong.incrementAndGet();
                }
            }));
        }
        for (Thread t : threads) t.start();
        for (Thread t : threads) t.join();
        System.out.println((NativeMemory.collections() - collectionsBefore) + " collections while destroys raced");
        check(NativeMemory.collections() > collectionsBefore, "the dropped forms asked for collections meanwhile");
        check(wrong.get() == 0, "destroys racing the collector: " + wrong.get() + " wrong");
    }

    public static void main(String[] args) throws Exception {
        VOD.initialize("tb_jnibind_node_proxies", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        check(xfdl != null, "the XFDL library");
        afterFormDestroy(xfdl);
        afterNodeDestroy(xfdl);
        giveUpOneProxy(xfdl);
        droppedNodesGiveTheirSlotsBack(xfdl);
        destroysRaceTheCollector(xfdl);
        for (FormNodeP f : reused) f.destroy();
        System.out.println(passed.get() + " passed, " + failed.get() + " failed");
        System.exit(failed.get() == 0 ? 0 : 1);
    }
}
