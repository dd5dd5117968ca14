import com.Tamberly.StringListHolder;
import com.Tamberly.VEXOProxy;
import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSObject;
import com.Tamberly.VQSObjectNativeProxy;
import com.Tamberly.GenericInterfaceNativeProxy;
import com.Tamberly.dom.DOMImplementation;
import com.Tamberly.dom.DOMImplementationRegistry;
import com.Tamberly.dom.SimpleNodeListNativeProxy;
import com.Tamberly.dom.events.Event;
import com.Tamberly.dom.events.EventListener;
import com.Tamberly.dom.events.MutationEvent;
import com.Tamberly.dom.ls.DOMBuilder;
import com.Tamberly.dom.ls.DOMImplementationLS;
import com.Tamberly.dom.traversal.DocumentTraversal;
import com.Tamberly.dom.traversal.NodeIterator;
import com.Tamberly.dom.traversal.TreeWalker;
import com.Tamberly.error.VEXOException;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.vqx.VQX;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Objects;

import javax.xml.parsers.DocumentBuilderFactory;

/**
 * The DOM through libjnibind against the JDK's own DOM: the same namespace-aware documents
 * parsed by javax.xml.parsers and by the system's DOMBuilder answer alike; traversal
 * sequences against the JDK's DocumentTraversal; a written document read back by xmllint
 * and the JDK; a Java listener receiving a mutation event; and failures that must reach
 * Java as exceptions. Prints "N passed, N failed" and
 * exits non-zero on a failure. Arguments: libjnibind.so, a scratch folder, the library of
 * the test's own C natives.
 */
public final class DomTest {
    private static int passed;
    private static int failed;

    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED " + what);
        }
    }

    private static void same(Object jdk, Object ours, String what) {
        check(Objects.equals(jdk, ours), what + ": JDK " + jdk + ", ours " + ours);
    }

    /** The exception's message (the error stack), or "" and a failed check when nothing was thrown. */
    private static String failure(String what, Body body) {
        try {
            body.run();
            check(false, what + ": no exception");
        } catch (VEXOException e) {
            check(e.getMessage() != null && !e.getMessage().isEmpty(), what + ": the message is the error stack");
            return e.getMessage() == null ? "" : e.getMessage();
        } catch (Exception e) {
            check(false, what + ": " + e);
        }
        return "";
    }

    private static void run(String what, Body body) {
        try {
            body.run();
        } catch (Exception e) {
            check(false, what + ": " + e);
            e.printStackTrace(System.out);
        }
    }

    /** Makes the attribute's GetName succeed without writing its out (dom_natives.cpp). */
    private static native void leaveNameUnwritten(com.Tamberly.dom.Attr attr) throws VEXOException;

    private static DOMBuilder builder;
    private static DOMImplementationLS ls;
    private static Path scratch;
    private static DataPoolManager pools;
    private static int files;

    private static com.Tamberly.dom.Document ours(String xml) throws Exception {
        Path file = scratch.resolve("doc" + (files++) + ".xml");
        Files.writeString(file, xml, StandardCharsets.UTF_8);
        DataPool pool = pools.openFile(file.toString(), "rb");
        com.Tamberly.dom.Document d;
        try {
            d = builder.parsePool(pool);
        } finally {
            pool.close();
        }
        if (d == null) throw new IllegalStateException("the builder gave no document for " + xml);
        return d;
    }

    private static org.w3c.dom.Document jdk(String xml) throws Exception {
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        return f.newDocumentBuilder().parse(new ByteArrayInputStream(xml.getBytes(StandardCharsets.UTF_8)));
    }

    /** The nodes of a tree in document order. */
    private static List<org.w3c.dom.Node> order(org.w3c.dom.Node root) {
        List<org.w3c.dom.Node> out = new ArrayList<>();
        for (org.w3c.dom.Node n = root; n != null; ) {
            out.add(n);
            if (n.getFirstChild() != null) {
                n = n.getFirstChild();
                continue;
            }
            while (n != null && n != root && n.getNextSibling() == null) n = n.getParentNode();
            n = (n == null || n == root) ? null : n.getNextSibling();
        }
        return out;
    }

    private static List<com.Tamberly.dom.Node> order(com.Tamberly.dom.Node root) throws Exception {
        List<com.Tamberly.dom.Node> out = new ArrayList<>();
        com.Tamberly.dom.Node n = root;
        while (n != null) {
            out.add(n);
            if (n.getFirstChild() != null) {
                n = n.getFirstChild();
                continue;
            }
            while (n != null && !n.isSameNode(root) && n.getNextSibling() == null) n = n.getParentNode();
            n = (n == null || n.isSameNode(root)) ? null : n.getNextSibling();
        }
        return out;
    }

    private static <T> T as(Object proxy, String name, Class<T> type) throws Exception {
        return type.cast(((VQSObjectNativeProxy) proxy).queryInterface(name));
    }

    // Namespace-aware documents both parsers read.
    private static final String[] DOCS = {
        "<a xmlns:p=\"urn:x\"><p:b/>t</a>",
        "<r xmlns=\"urn:d\" xmlns:q=\"urn:q\"><q:c q:at=\"v\" plain=\"w\">x<!--note-->y</q:c><e>text</e><?pi data?></r>",
        "<p:a xmlns:p=\"urn:p\"><b xmlns=\"urn:b\"><c xmlns=\"\">z<d/></c></b><p:e>tail</p:e></p:a>",
    };
    private static final String[] PREFIXES = {null, "p", "q", "none"};
    private static final String[] URIS = {"urn:x", "urn:d", "urn:b", "urn:p"};

    private static void compareTrees(String xml) throws Exception {
        org.w3c.dom.Document jd = jdk(xml);
        org.w3c.dom.Document jd2 = jdk(xml);
        com.Tamberly.dom.Document od = ours(xml);
        com.Tamberly.dom.Document od2 = ours(xml);
        List<org.w3c.dom.Node> js = order(jd.getDocumentElement());
        List<org.w3c.dom.Node> js2 = order(jd2.getDocumentElement());
        List<com.Tamberly.dom.Node> os = order(od.getDocumentElement());
        List<com.Tamberly.dom.Node> os2 = order(od2.getDocumentElement());
        same(js.size(), os.size(), xml + " node count");
        for (int i = 0; i < Math.min(js.size(), os.size()); ++i) {
            org.w3c.dom.Node j = js.get(i);
            com.Tamberly.dom.Node o = os.get(i);
            String at = xml + " node " + i + " (" + j.getNodeName() + ") ";
            same(j.getNodeName(), o.getNodeName(), at + "getNodeName");
            same(j.getNodeValue(), o.getNodeValue(), at + "getNodeValue");
            same(j.getNamespaceURI(), o.getNamespaceURI(), at + "getNamespaceURI");
            same(j.getPrefix(), o.getPrefix(), at + "getPrefix");
            same(j.getLocalName(), o.getLocalName(), at + "getLocalName");
            // getTextContent is left out: the system's DOM answers it with a node's form value.
            for (String p : PREFIXES) {
                // Xerces-C answers a default namespace undeclared by xmlns="" with "", the
                // JDK with null: both say "no namespace".
                String ons = o.lookupNamespaceURI(p);
                same(j.lookupNamespaceURI(p), "".equals(ons) ? null : ons, at + "lookupNamespaceURI " + p);
            }
            for (String u : URIS)
                same(j.isDefaultNamespace(u), o.isDefaultNamespace(u), at + "isDefaultNamespace " + u);
            same(j.isEqualNode(js2.get(i)), o.isEqualNode(os2.get(i)), at + "isEqualNode of its twin");
            same(j.isEqualNode(js2.get(0)), o.isEqualNode(os2.get(0)), at + "isEqualNode of the other root");
            same(js.get(0).compareDocumentPosition(j), os.get(0).compareDocumentPosition(o),
                    at + "compareDocumentPosition from the root");
            same(j.compareDocumentPosition(js.get(js.size() - 1)), o.compareDocumentPosition(os.get(os.size() - 1)),
                    at + "compareDocumentPosition to the last node");
            if (j instanceof org.w3c.dom.Element) {
                com.Tamberly.dom.Element oe = (com.Tamberly.dom.Element) o;
                org.w3c.dom.Element je = (org.w3c.dom.Element) j;
                same(je.getElementsByTagNameNS("*", "*").getLength(), oe.getElementsByTagNameNS("*", "*").getLength(),
                        at + "getElementsByTagNameNS(*, *)");
                same(je.getElementsByTagNameNS("urn:x", "b").getLength(),
                        oe.getElementsByTagNameNS("urn:x", "b").getLength(), at + "getElementsByTagNameNS(urn:x, b)");
            }
            if (j instanceof org.w3c.dom.CharacterData) {
                org.w3c.dom.CharacterData jc = (org.w3c.dom.CharacterData) j;
                com.Tamberly.dom.CharacterData oc = (com.Tamberly.dom.CharacterData) o;
                same(jc.substringData(0, 1), oc.substringData(0, 1), at + "substringData(0, 1)");
                same(jc.getLength(), oc.getLength(), at + "getLength");
            }
        }
    }

    /** splitText and getWholeText change the tree: one document of each kind per case. */
    private static void compareSplits() throws Exception {
        String xml = "<a>hello<b/>more</a>";
        int[] offsets = {0, 2, 5};
        for (int off : offsets) {
            org.w3c.dom.Text jt = (org.w3c.dom.Text) jdk(xml).getDocumentElement().getFirstChild();
            com.Tamberly.dom.Text ot = (com.Tamberly.dom.Text) ours(xml).getDocumentElement().getFirstChild();
            org.w3c.dom.Text jn = jt.splitText(off);
            com.Tamberly.dom.Text on = ot.splitText(off);
            String at = "splitText(" + off + ") ";
            same(jt.getData(), ot.getData(), at + "the first half");
            same(jn.getData(), on.getData(), at + "the second half");
            same(jt.getWholeText(), ot.getWholeText(), at + "getWholeText of the first");
            same(jn.getWholeText(), on.getWholeText(), at + "getWholeText of the second");
        }
    }

    private static final String TRAVERSED =
            "<r xmlns:q=\"urn:q\"><a>one<!--c1--><b>two</b></a><?pi x?><q:c>three<d/></q:c>four</r>";

    private static List<String> names(NodeIterator it, boolean back) throws Exception {
        List<String> out = new ArrayList<>();
        for (com.Tamberly.dom.Node n; (n = back ? it.previousNode() : it.nextNode()) != null; ) out.add(n.getNodeName());
        return out;
    }

    private static List<String> names(org.w3c.dom.traversal.NodeIterator it, boolean back) {
        List<String> out = new ArrayList<>();
        for (org.w3c.dom.Node n; (n = back ? it.previousNode() : it.nextNode()) != null; ) out.add(n.getNodeName());
        return out;
    }

    private static void compareTraversal() throws Exception {
        org.w3c.dom.Document jd = jdk(TRAVERSED);
        com.Tamberly.dom.Document od = ours(TRAVERSED);
        org.w3c.dom.traversal.DocumentTraversal jt = (org.w3c.dom.traversal.DocumentTraversal) jd;
        DocumentTraversal ot = as(od, "com.Tamberly.dom.traversal.DocumentTraversal", DocumentTraversal.class);
        check(ot != null, "the document's DocumentTraversal");
        // The W3C kinds of node are the low 16 bits; the system's DOM reads the high ones as
        // kinds of form node.
        int[] masks = {0xFFFF, 0x1, 0x4, 0x1 | 0x4, 0x80 | 0x40, 0x4 | 0x80};
        for (int mask : masks) {
            String at = "whatToShow 0x" + Integer.toHexString(mask) + " ";
            org.w3c.dom.traversal.NodeIterator ji = jt.createNodeIterator(jd.getDocumentElement(), mask, null, true);
            NodeIterator oi = ot.createNodeIterator(od.getDocumentElement(), mask, null, true);
            same(names(ji, false), names(oi, false), at + "NodeIterator forward");
            same(names(ji, true), names(oi, true), at + "NodeIterator backward");
            org.w3c.dom.traversal.TreeWalker jw = jt.createTreeWalker(jd.getDocumentElement(), mask, null, true);
            TreeWalker ow = ot.createTreeWalker(od.getDocumentElement(), mask, null, true);
            same(jw.getWhatToShow(), ow.getWhatToShow(), at + "getWhatToShow");
            List<String> jn = new ArrayList<>();
            List<String> on = new ArrayList<>();
            for (org.w3c.dom.Node n; (n = jw.nextNode()) != null; ) jn.add(n.getNodeName());
            for (com.Tamberly.dom.Node n; (n = ow.nextNode()) != null; ) on.add(n.getNodeName());
            same(jn, on, at + "TreeWalker nextNode");
            jn.clear();
            on.clear();
            for (org.w3c.dom.Node n; (n = jw.parentNode()) != null; ) jn.add(n.getNodeName());
            for (com.Tamberly.dom.Node n; (n = ow.parentNode()) != null; ) on.add(n.getNodeName());
            same(jn, on, at + "TreeWalker parentNode from the last");
        }
    }

    private static String xmllint(String... args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of(System.getProperty("tamberly.xmllint", "xmllint")));
        cmd.addAll(List.of(args));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        int rc = p.waitFor();
        check(rc == 0, "xmllint " + String.join(" ", args) + " exits 0: " + out);
        return out;
    }

    /** A Java listener that records the events it receives. */
    static final class Recorder implements EventListener {
        final List<String> seen = new ArrayList<>();

        @Override
        public void handleEvent(Event event) throws VEXOException {
            com.Tamberly.dom.Node target = event.getTargetNode();
            seen.add(event.getType() + " " + (target == null ? "-" : target.getNodeName()) + "@"
                    + (event instanceof MutationEvent ? "field" : "not a mutation event"));
        }

        @Override
        public void getNameFilter(com.Tamberly.StringHolder namespaceUri, com.Tamberly.StringHolder localName) {
            namespaceUri.value = null;
            localName.value = null;
        }

        @Override
        public void setNameFilter(String namespaceUri, String localName) {}
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        System.load(args[2]);
        scratch = Path.of(args[1]);
        VOD.initialize("tb_jnibind_dom", "1.0", "6.5");
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        GenericInterfaceNativeProxy generic = new GenericInterfaceNativeProxy();
        generic.Proxy_SetCObject(vod.Proxy_GetCObject(), false);
        VQX registry = generic.getVQX();

        pools = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, null);
        // The registry by its object; an implementation with load and save; a builder.
        DOMImplementationRegistry domRegistry = (DOMImplementationRegistry) registry.lookupInterface(
                "com.Tamberly.dom.DOMImplementationRegistry", 0x01000300, 0, null, null);
        check(domRegistry != null, "the DOM implementation registry by its object");
        DOMImplementation impl = domRegistry.getDOMImplementation("LS");
        check(impl != null, "an implementation with load and save");
        ls = (DOMImplementationLS) impl.getFeature("LS-Load", "3.0");
        builder = ls.createDOMBuilder((short) 1, null);
        check(builder != null, "a builder");

        run("a namespace, a position and a whole text", () -> {
            com.Tamberly.dom.Document d = ours(DOCS[0]);
            com.Tamberly.dom.Element a = d.getDocumentElement();
            com.Tamberly.dom.Node b = a.getFirstChild();
            check("urn:x".equals(b.lookupNamespaceURI("p")), "lookupNamespaceURI(p) is urn:x");
            check(a.compareDocumentPosition(b) == 20, "the root contains and precedes b: 20");
            check("t".equals(((com.Tamberly.dom.Text) b.getNextSibling()).getWholeText()), "getWholeText t");
        });
        for (String xml : DOCS) run("compare " + xml, () -> compareTrees(xml));
        run("splitText and getWholeText", DomTest::compareSplits);
        run("traversal", DomTest::compareTraversal);

        // Surrogate pairs and other text through attributes, unchanged both ways.
        run("attributes", () -> {
            com.Tamberly.dom.Element a = ours("<a/>").getDocumentElement();
            String[] values = {"", "plain", "\uD83D\uDE00", "a\uD834\uDD1Eb\u00e9", "\uD83D\uDE00\uD83D\uDE01"};
            for (String v : values) {
                a.setAttributeNS(null, "x", v);
                same(v, a.getAttribute("x"), "attribute value " + v.codePoints().count() + " code points");
                same(v, a.getAttributeNode("x").getValue(), "the attribute node's value");
            }
            a.setAttributeNS("urn:y", "y:z", "\uD83D\uDE00");
            same("\uD83D\uDE00", a.getAttributeNS("urn:y", "z"), "a namespaced attribute");
        });

        // Bit patterns: a mask of all bits, a 16-bit value with the top bit, an XFDL version.
        run("bit patterns", () -> {
            com.Tamberly.dom.Document d = ours("<a><b/></a>");
            DocumentTraversal t = as(d, "com.Tamberly.dom.traversal.DocumentTraversal", DocumentTraversal.class);
            same(0xFFFF, t.createTreeWalker(d, 0xFFFF, null, true).getWhatToShow(), "the W3C kinds read 65535");
            com.Tamberly.dom.events.DocumentEvent de = as(d, "com.Tamberly.dom.events.DocumentEvent",
                    com.Tamberly.dom.events.DocumentEvent.class);
            MutationEvent e = (MutationEvent) de.createEvent("MutationEvent");
            e.initMutationEvent("DOMAttrModified", false, false, d.getDocumentElement(), "p", "n", "x", (short) 0xFFFF);
            same((short) -1, e.getAttrChange(), "0xFFFF as short");
            com.Tamberly.dom.Document f = ours("<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\"><page sid=\"P\"/></XFDL>");
            same(100991744, f.getDocumentElement().getXFDLVersion(), "the XFDL version of 6.5");
        });

        // The namespaces in scope, through two String[] holders.
        run("namespaces in scope", () -> {
            com.Tamberly.dom.Node c = ours(DOCS[1]).getDocumentElement().getFirstChild();
            StringListHolder uris = new StringListHolder();
            StringListHolder prefixes = new StringListHolder(new String[] {"stale"});
            c.getActiveNamespaces(uris, prefixes);
            check(uris.value != null && prefixes.value != null && uris.value.length == prefixes.value.length,
                    "both lists, of one length");
            List<String> pairs = new ArrayList<>();
            for (int i = 0; uris.value != null && i < uris.value.length; ++i) pairs.add(prefixes.value[i] + "=" + uris.value[i]);
            check(pairs.contains("q=urn:q") && pairs.contains("xmlns=urn:d"), "the declarations in scope: " + pairs);
        });

        // Written out by the element's writer (the system's DOM has no DOMWriter yet), read
        // back by xmllint and by the JDK.
        run("written and read back", () -> {
            String xml = "<r xmlns=\"urn:d\" xmlns:q=\"urn:q\"><q:c q:at=\"&lt;&amp;\">x&amp;y<!--c--></q:c>"
                    + "<e a=\"\uD83D\uDE00\"/></r>";
            com.Tamberly.dom.Document d = ours(xml);
            String[][] prefixLists = {null, {}, {"q"}};
            for (int i = 0; i < prefixLists.length; ++i) {
                Path out = scratch.resolve("written" + i + ".xml");
                DataPool pool = pools.openFile(out.toString(), "wb");
                try {
                    d.getDocumentElement().writeToPool(pool, null, 0, prefixLists[i]);
                } finally {
                    pool.close();
                }
                xmllint("--noout", out.toString());
                same("<&", xmllint("--xpath", "string(//*[local-name()='c']/@*[local-name()='at'])", out.toString()),
                        "the attribute read back " + i);
                same("x&y", jdk(Files.readString(out)).getDocumentElement().getTextContent(), "the text read back " + i);
                same("\uD83D\uDE00", jdk(Files.readString(out)).getDocumentElement().getLastChild().getAttributes()
                        .getNamedItem("a").getNodeValue(), "the surrogate pair read back " + i);
            }
        });

        // A Java listener on a node receives the mutation event when Java changes the tree.
        run("a Java listener", () -> {
            com.Tamberly.dom.Document d = ours("<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
                    + "<page sid=\"P\"><field sid=\"F\"><value>v</value></field></page></XFDL>");
            com.Tamberly.dom.Element page = (com.Tamberly.dom.Element) d.getDocumentElement().getFirstChild();
            Recorder rec = new Recorder();
            d.addEventListener(null, "DOMNodeInserted", rec, 0, 0);
            com.Tamberly.dom.Node field = page.getFirstChild();
            com.Tamberly.dom.Node removed = page.removeChild(field);
            page.appendChild(removed);
            same(List.of("DOMNodeInserted field@field"), rec.seen, "the event received");
            d.removeEventListener(null, "DOMNodeInserted", rec, 0, 0);
            page.appendChild(page.removeChild(page.getFirstChild()));
            same(1, rec.seen.size(), "no event once removed");
        });

        // Failures reach Java as exceptions naming the native.
        run("failures", () -> {
            com.Tamberly.dom.Element a = ours("<a/>").getDocumentElement();
            String m = failure("a string holding U+0000", () -> a.setAttribute("x", "a\u0000b"));
            check(m.contains("Invalid Parameters.") && m.contains("Java_com_Tamberly_dom_ElementNativeGenProxy_setAttribute"),
                    "refused with the native's name: " + m);
            check(!a.hasAttribute("x"), "nothing set");

            // A setter whose C function fails throws (the system's DOM has no plain setAttribute).
            m = failure("a setter that does nothing", () -> a.setAttribute("x", "y"));
            check(m.contains("currently unimplemented")
                    && m.contains("Java_com_Tamberly_dom_ElementNativeGenProxy_setAttribute"), "rethrown: " + m);
            com.Tamberly.dom.Document d = ours("<a><b/></a>");

            // An implementation that succeeds without writing its out: the native sees the
            // preset (null), never an address left over from elsewhere.
            com.Tamberly.dom.Attr attr = d.getDocumentElement().getOwnerDocument().createAttributeNS(null, "n");
            leaveNameUnwritten(attr);
            check(attr.getName() == null, "an unwritten name reads null");
            same("n", attr.getLocalName(), "the attribute's other methods unchanged");

            // A simple node list's own methods on a plain node list: too old.
            com.Tamberly.dom.NodeList plain = d.getElementsByTagNameNS("*", "b");
            SimpleNodeListNativeProxy simple = new SimpleNodeListNativeProxy();
            simple.Proxy_SetCObject(((VEXOProxy) plain).Proxy_GetCObject(), false);
            m = failure("a simple node list's method on a plain list", () -> simple.addNode(d));
            check(m.contains("too old to support it") && m.contains("SimpleNodeList_AddNode"), "749 at the C function: " + m);
        });

        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
