import com.Tamberly.StringListHolder;
import com.Tamberly.VEXOProxy;
import com.Tamberly.VOD;
import com.Tamberly.VQSObject;
import com.Tamberly.VQSObjectNativeProxy;
import com.Tamberly.dom.DOMImplementation;
import com.Tamberly.dom.DOMImplementationRegistry;
import com.Tamberly.dom.SimpleNodeListNativeProxy;
import com.Tamberly.dom.events.Event;
import com.Tamberly.dom.events.EventListener;
import com.Tamberly.dom.events.KeyboardEvent;
import com.Tamberly.dom.events.MutationEvent;
import com.Tamberly.dom.ls.DOMBuilder;
import com.Tamberly.dom.ls.DOMImplementationLS;
import com.Tamberly.dom.ls.DOMWriter;
import com.Tamberly.dom.traversal.DocumentTraversal;
import com.Tamberly.dom.traversal.NodeIterator;
import com.Tamberly.dom.traversal.TreeWalker;
import com.Tamberly.dom.xpath.XPathEvaluator;
import com.Tamberly.dom.xpath.XPathExpression;
import com.Tamberly.dom.xpath.XPathNSResolver;
import com.Tamberly.dom.xpath.XPathResult;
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

import javax.xml.XMLConstants;
import javax.xml.namespace.NamespaceContext;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.xpath.XPath;
import javax.xml.xpath.XPathConstants;
import javax.xml.xpath.XPathFactory;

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
    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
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

    // The test's C classes (dom_classes.cpp): an XPath evaluator over libxml2's XPath
    // engine, a writer over the system's element writer, a keyboard event, and procedures
    // installed on the system's own objects.
    private static native void useScratch(String dir);
    private static native XPathEvaluator newXPathEvaluator() throws VEXOException;
    private static native KeyboardEvent newKeyboardEvent() throws VEXOException;
    private static native String keyboardRecord(KeyboardEvent event);
    private static native void installWriter(DOMImplementationLS ls) throws VEXOException;
    private static native void answerElementAsError(com.Tamberly.dom.Document document) throws VEXOException;
    private static native void failConfigRelease(boolean on);
    private static native void answerAllBits(TreeWalker walker) throws VEXOException;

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

    // XPath result types of the W3C's XPathResult.
    private static final short ANY = 0, NUMBER = 1, STRING = 2, BOOLEAN = 3, ORDERED_SNAPSHOT = 7,
            FIRST_ORDERED_NODE = 9;

    /** A namespace resolver written in Java: one prefix, one URI. */
    static final class OnePrefix implements XPathNSResolver, NamespaceContext {
        final String prefix;
        final String uri;

        OnePrefix(String prefix, String uri) {
            this.prefix = prefix;
            this.uri = uri;
        }

        @Override
        public String lookupNamespaceURI(String p) {
            return prefix.equals(p) ? uri : null;
        }

        @Override
        public String getNamespaceURI(String p) {
            return prefix.equals(p) ? uri : XMLConstants.NULL_NS_URI;
        }

        @Override
        public String getPrefix(String u) {
            return uri.equals(u) ? prefix : null;
        }

        @Override
        public java.util.Iterator<String> getPrefixes(String u) {
            return uri.equals(u) ? List.of(prefix).iterator() : java.util.Collections.emptyIterator();
        }
    }

    private static final String XPATH_DOC = "<r><n v=\"3\">1.5</n><n v=\"4\">2</n><s>text <i>in</i> it</s>"
            + "<g><b/><b x=\"1\"/></g></r>";
    // (document, expression, kind): the kinds are the W3C result types asked for.
    private static final Object[][] XPATHS = {
        {"<a><b/><b/></a>", "count(//b)", NUMBER},
        {XPATH_DOC, "sum(//n)", NUMBER},
        {XPATH_DOC, "number(//n/@v)", NUMBER},
        {XPATH_DOC, "count(//*)", NUMBER},
        {XPATH_DOC, "string-length(//s)", NUMBER},
        {XPATH_DOC, "string(//s)", STRING},
        {XPATH_DOC, "concat(name(/*), '-', //n[2]/@v)", STRING},
        {XPATH_DOC, "string(//missing)", STRING},
        {XPATH_DOC, "boolean(//s/i)", BOOLEAN},
        {XPATH_DOC, "boolean(//missing)", BOOLEAN},
        {XPATH_DOC, "//n[1] < //n[2]", BOOLEAN},
        {XPATH_DOC, "//b", ORDERED_SNAPSHOT},
        {XPATH_DOC, "//*[@v or @x]", ORDERED_SNAPSHOT},
        {XPATH_DOC, "/r/*", ORDERED_SNAPSHOT},
        {XPATH_DOC, "//nothing", ORDERED_SNAPSHOT},
    };

    /** The JDK's answer, as the text xmllint prints. */
    private static String jdkXPath(String xml, String expr, short kind, NamespaceContext ns) throws Exception {
        XPath xp = XPathFactory.newInstance().newXPath();
        if (ns != null) xp.setNamespaceContext(ns);
        org.w3c.dom.Document d = jdk(xml);
        switch (kind) {
            case NUMBER: return number((Double) xp.evaluate(expr, d, XPathConstants.NUMBER));
            case STRING: return (String) xp.evaluate(expr, d, XPathConstants.STRING);
            case BOOLEAN: return String.valueOf(xp.evaluate(expr, d, XPathConstants.BOOLEAN));
            default: {
                org.w3c.dom.NodeList l = (org.w3c.dom.NodeList) xp.evaluate(expr, d, XPathConstants.NODESET);
                List<String> names = new ArrayList<>();
                for (int i = 0; i < l.getLength(); ++i) names.add(l.item(i).getNodeName());
                return l.getLength() + " " + names;
            }
        }
    }

    private static String number(double v) {
        return v == Math.rint(v) && !Double.isInfinite(v) ? String.valueOf((long) v) : String.valueOf(v);
    }

    /** Our answer through the natives, in the same form. */
    private static String ourXPath(XPathResult r, short kind) throws Exception {
        switch (kind) {
            case NUMBER: return number(r.getNumberValue());
            case STRING: return r.getStringValue();
            case BOOLEAN: return String.valueOf(r.getBooleanValue());
            default: {
                List<String> names = new ArrayList<>();
                for (int i = 0; i < r.getSnapshotLength(); ++i) names.add(r.snapshotItem(i).getNodeName());
                return r.getSnapshotLength() + " " + names;
            }
        }
    }

    /** xmllint's answer: numbers, strings and booleans as it prints them; node sets by count. */
    private static String xmllintXPath(String xml, String expr, short kind) throws Exception {
        Path file = scratch.resolve("xpath" + (files++) + ".xml");
        Files.writeString(file, xml, StandardCharsets.UTF_8);
        if (kind == ORDERED_SNAPSHOT) return xmllint("--xpath", "count(" + expr + ")", file.toString());
        String out = xmllint("--xpath", expr, file.toString());
        return kind == NUMBER ? number(Double.parseDouble(out)) : out;
    }

    private static void compareXPath() throws Exception {
        XPathEvaluator ev = newXPathEvaluator();
        for (Object[] c : XPATHS) {
            String xml = (String) c[0];
            String expr = (String) c[1];
            short kind = (Short) c[2];
            String at = "XPath " + expr + " ";
            XPathResult r = (XPathResult) ev.evaluate(expr, ours(xml), null, kind, null);
            String mine = ourXPath(r, kind);
            String theirs = jdkXPath(xml, expr, kind, null);
            same(theirs, mine, at + "against javax.xml.xpath");
            String lint = xmllintXPath(xml, expr, kind);
            same(lint, kind == ORDERED_SNAPSHOT ? mine.substring(0, mine.indexOf(' ')) : mine, at + "against xmllint");
            same(kind, r.getResultType(), at + "the result type");
        }
        check("2".equals(xmllintXPath("<a><b/><b/></a>", "count(//b)", NUMBER)), "xmllint counts 2 b");

        // Any type: the result's own type; a compiled expression at a context below the
        // document, reusing a result; a getter of another type refused.
        com.Tamberly.dom.Document d = ours(XPATH_DOC);
        same(NUMBER, ((XPathResult) ev.evaluate("count(//n)", d, null, ANY, null)).getResultType(), "any type: a number");
        same((short) 4, ((XPathResult) ev.evaluate("//n", d, null, ANY, null)).getResultType(),
                "any type: a node iterator");
        XPathResult it = (XPathResult) ev.evaluate("//n", d, null, ANY, null);
        List<String> values = new ArrayList<>();
        for (com.Tamberly.dom.Node n; (n = it.iterateNext()) != null; ) values.add(n.getFirstChild().getNodeValue());
        same(List.of("1.5", "2"), values, "the iterator's nodes, found in the system's tree");
        check(!it.getInvalidIteratorState(), "the iterator stays valid");
        XPathResult single = (XPathResult) ev.evaluate("//n[@v='4']", d, null, FIRST_ORDERED_NODE, null);
        same("2", single.getSingleNodeValue().getFirstChild().getNodeValue(), "the first ordered node");
        check(((XPathResult) ev.evaluate("//none", d, null, FIRST_ORDERED_NODE, null)).getSingleNodeValue() == null,
                "no first node: null");
        XPathExpression e = ev.createExpression("count(b)", null);
        com.Tamberly.dom.Node g = d.getDocumentElement().getLastChild();
        XPathResult first = (XPathResult) e.evaluate(g, NUMBER, null);
        same(2.0, first.getNumberValue(), "count(b) at the context g");
        XPathResult again = (XPathResult) e.evaluate(d.getDocumentElement(), NUMBER, first);
        same(0.0, again.getNumberValue(), "count(b) at the context r");
        same(0.0, first.getNumberValue(), "the result reused: the first proxy's object holds the new answer");
        String m = failure("a number of a string result", () -> ((XPathResult) ev.evaluate("string(/)", d, null,
                STRING, null)).getNumberValue());
        check(m.contains("Java_com_Tamberly_dom_xpath_XPathResultNativeGenProxy_getNumberValue"), "refused: " + m);

        // Prefixes: a resolver of the system's node, and one written in Java.
        String nsXml = "<p:a xmlns:p=\"urn:p\"><p:b/><b/><p:b><p:c/></p:b></p:a>";
        com.Tamberly.dom.Document nd = ours(nsXml);
        XPathNSResolver byNode = ev.createNSResolver(nd.getDocumentElement());
        same("urn:p", byNode.lookupNamespaceURI("p"), "the node's resolver");
        OnePrefix java = new OnePrefix("q", "urn:p");
        String[][] prefixed = {{"count(//p:b)", "p"}, {"count(//q:b/q:c)", "q"}, {"count(//b)", "q"}};
        for (String[] c : prefixed) {
            XPathNSResolver resolver = c[1].equals("p") ? byNode : java;
            double ours = ((XPathResult) ev.evaluate(c[0], nd, resolver, NUMBER, null)).getNumberValue();
            same(jdkXPath(nsXml, c[0], NUMBER, new OnePrefix(c[1], "urn:p")), number(ours), "XPath " + c[0]);
        }
        failure("an unresolved prefix", () -> ev.evaluate("count(//z:b)", nd, java, NUMBER, null));
    }

    /** A writer of the test's own, installed as the implementation's CreateDOMWriter. */
    private static void writeWithDOMWriter() throws Exception {
        installWriter(ls);
        DOMWriter w = ls.createDOMWriter();
        check(w != null, "a writer from createDOMWriter");
        same("UTF-8", w.getEncoding(), "the writer's encoding");
        w.setNewLine("\r\n");
        same("\r\n", w.getNewLine(), "the writer's new line");
        String xml = "<r xmlns=\"urn:d\" xmlns:q=\"urn:q\"><q:c q:at=\"&lt;&amp;\">x&amp;y<!--c--></q:c>"
                + "<e a=\"\uD83D\uDE00\"/></r>";
        com.Tamberly.dom.Document d = ours(xml);
        String text = w.writeToString(d);
        check(text != null && text.startsWith("<?xml"), "a document is written with its declaration: " + text);
        Path out = scratch.resolve("domwriter_string.xml");
        Files.writeString(out, text == null ? "" : text, StandardCharsets.UTF_8);
        xmllint("--noout", out.toString());
        same("<&", xmllint("--xpath", "string(//*[local-name()='c']/@*[local-name()='at'])", out.toString()),
                "the attribute read back by xmllint");
        same("\uD83D\uDE00", jdk(text).getDocumentElement().getLastChild().getAttributes().getNamedItem("a")
                .getNodeValue(), "the surrogate pair read back by the JDK");
        String element = w.writeToString(d.getDocumentElement().getFirstChild());
        same("x&y", jdk(element).getDocumentElement().getTextContent(), "an element written alone");

        Path pooled = scratch.resolve("domwriter_pool.xml");
        DataPool pool = pools.openFile(pooled.toString(), "wb");
        boolean written;
        try {
            written = w.writeToPool(pool, d);
        } finally {
            pool.close();
        }
        check(written, "writeToPool answers true");
        xmllint("--noout", pooled.toString());
        same("x&y", jdk(Files.readString(pooled)).getDocumentElement().getTextContent(), "the pool read back");

        // A failed release of the configuration the writer handed out fails the call at the
        // native's own id.
        check(w.getConfig() != null, "a configuration");
        failConfigRelease(true);
        String m;
        try {
            m = failure("a configuration whose release fails", w::getConfig);
        } finally {
            failConfigRelease(false);
        }
        check(m.contains("Java_com_Tamberly_dom_ls_DOMWriterNativeGenProxy_getConfig")
                && !m.contains("MarshalParameterProxy"), "recorded at the native's own id: " + m);
    }

    /** A keyboard event of the test's C class: what Java gives reaches C and comes back. */
    private static void keyboardEvent() throws Exception {
        KeyboardEvent k = newKeyboardEvent();
        check(k != null, "a keyboard event");
        k.initKeyboardEvent("keydown", true, false, null, "U+0041", 3, true, false, true, false, true);
        same("ns=null type=keydown bubbles=0 cancelable=-1 key=U+0041 location=3 ctrl=0 shift=-1 alt=0 meta=-1"
                + " altGraph=0", keyboardRecord(k), "what C received");
        same("U+0041", k.getKeyIdentifier(), "getKeyIdentifier");
        same(3, k.getKeyLocation(), "getKeyLocation");
        same(List.of(true, false, true, false, true),
                List.of(k.getCtrlKey(), k.getShiftKey(), k.getAltKey(), k.getMetaKey(), k.getAltGraphKey()),
                "the modifier keys");
        k.initKeyboardEventNS("urn:ev", "keyup", false, true, null, "\uD83D\uDE00", -1, false, true, false, true,
                false);
        same("ns=urn:ev type=keyup bubbles=-1 cancelable=0 key=? location=4294967295 ctrl=-1 shift=0 alt=-1 meta=0"
                + " altGraph=-1", keyboardRecord(k).replaceAll("key=[^ ]+", "key=?"), "what C received (NS)");
        same("\uD83D\uDE00", k.getKeyIdentifier(), "a surrogate pair as the key");
        same(-1, k.getKeyLocation(), "an unsigned location of all bits reads -1");
        same(List.of(false, true, false, true, false),
                List.of(k.getCtrlKey(), k.getShiftKey(), k.getAltKey(), k.getMetaKey(), k.getAltGraphKey()),
                "the modifier keys (NS)");
    }

    public static void main(String[] args) throws Exception {
        System.load(args[2]);
        scratch = Path.of(args[1]);
        useScratch(args[1]);
        VOD.initialize("tb_jnibind_dom", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();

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
            // SHOW_ALL: the system's DOM keeps the W3C bits of every bit (the others choose
            // its form filters); a mask of every bit crosses the native as -1.
            same(0xFFFF, t.createTreeWalker(d, -1, null, true).getWhatToShow(), "SHOW_ALL keeps the W3C kinds");
            TreeWalker all = t.createTreeWalker(d, -1, null, true);
            answerAllBits(all);
            same(-1, all.getWhatToShow(), "SHOW_ALL reads -1");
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

        run("XPath against the JDK and xmllint", DomTest::compareXPath);
        run("written by a DOMWriter", DomTest::writeWithDOMWriter);
        run("a keyboard event", DomTest::keyboardEvent);

        // An object holder: the node list of the matches beside the first.
        run("a node list through its holder", () -> {
            com.Tamberly.dom.Document d = ours("<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\">"
                    + "<page sid=\"P\"/><other/><page sid=\"Q\"/></XFDL>");
            // Versions 1 to all bits, unsigned: any version after the namespace base.
            com.Tamberly.dom.NodeListHolder all = new com.Tamberly.dom.NodeListHolder();
            com.Tamberly.dom.Node first = d.getDocumentElement().getElementsByNSInfo(
                    "http://www.tamberly.example/XFDL/", 1, -1, "page", false, all);
            check(first != null && "P".equals(((com.Tamberly.dom.Element) first).getAttribute("sid")), "the first page");
            check(all.value != null && all.value.getLength() == 2, "both pages in the holder's node list");
        });

        // A pending Java exception of a JNI call is rethrown, not cleared into a normal
        // return: an element where a DOMError belongs cannot be stored in a DOMError[].
        run("a JNI exception rethrown", () -> {
            com.Tamberly.dom.Document d = ours("<a/>");
            answerElementAsError(d);
            String m = failure("an element among the validation errors", d::getValidationErrors);
            check(m.contains("Java_com_Tamberly_dom_DocumentNativeGenProxy_getValidationErrors"),
                    "thrown at the native's id: " + m);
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

            // A simple node list's own methods on a plain node list: an object of another
            // interface, refused with the interface the function needs.
            com.Tamberly.dom.NodeList plain = d.getElementsByTagNameNS("*", "b");
            SimpleNodeListNativeProxy simple = new SimpleNodeListNativeProxy();
            simple.Proxy_SetCObject(((VEXOProxy) plain).Proxy_GetCObject(), false);
            m = failure("a simple node list's method on a plain list", () -> simple.addNode(d));
            check(m.contains("SimpleNodeList_AddNode: needs an object of the interface com.Tamberly.dom.SimpleNodeList"),
                  "107 naming the function and the interface: " + m);
        });

        Tally.finish();
    }
}
