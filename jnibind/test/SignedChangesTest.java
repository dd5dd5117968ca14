import com.Tamberly.StringHolder;
import com.Tamberly.VOD;
import com.Tamberly.dom.Document;
import com.Tamberly.dom.Node;
import com.Tamberly.error.VEXOException;
import com.Tamberly.formmodel.OMUtils;
import com.Tamberly.formmodel.ObjectModelManager;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;

/**
 * A signature made from Java after a change of the tree verifies after any save and read. Each Java method that
 * creates or moves a node (the DOM node's and the form node's, read from their interface definitions) makes its
 * change in a signed item of a form read by the XFDL library or through the object model, the form is signed with the X.509 engine and a certificate of the user's store, written
 * through every writer the Java interface offers, read back and verified, and the form read back is written and
 * read again and verified too. Arguments: a work folder, the folder of the interface definitions. Prints "N passed,
 * N failed" and exits non-zero on a failure.
 */
public final class SignedChangesTest {
    private SignedChangesTest() {}

    static final String NS = "http://www.tamberly.example/XFDL/6.5";
    static final int ITEM_REFERENCE = 0x20000;
    static final short PLACE_LAST_CHILD = 1;
    static final short PLACE_AFTER_NODE = 2;
    static final short PLACE_BEFORE_NODE = 3;
    static final short PLACE_FIRST_CHILD = 5;
    static final int WRITE_FOR_SAVE = 0x4;
    static final int WRITE_GZIP = 0x8;

    /** A signed form of two shapes of item: NAME laid out on lines, DAYS on a single line. */
    static final String FORM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\">\n"
            + "   <globalpage sid=\"global\">\n"
            + "      <global sid=\"global\">\n"
            + "         <formid><title>Leave</title></formid>\n"
            + "      </global>\n"
            + "   </globalpage>\n"
            + "   <page sid=\"PAGE1\">\n"
            + "      <global sid=\"global\"><label>Page 1</label></global>\n"
            + "      <field sid=\"NAME\">\n"
            + "         <value>Ada</value>\n"
            + "      </field>\n"
            + "      <field sid=\"DAYS\"><value>360</value></field>\n"
            + "      <field sid=\"OTHER\">\n"
            + "         <value>x</value>\n"
            + "         <label>Other</label>\n"
            + "      </field>\n"
            + "      <button sid=\"BUTTON1\">\n"
            + "         <type>signature</type>\n"
            + "         <signature>SIG1</signature>\n"
            + "         <signformat>application/vnd.xfdl;engine=\"CryptoAPI\"</signformat>\n"
            + "      </button>\n"
            + "   </page>\n"
            + "</XFDL>\n";

    static XFDL xfdl;
    static DataPoolManager pools;
    static OMUtils utils;
    static ObjectModelManager om;

    interface Make {
        void on(FormNodeP form, FormNodeP item) throws Exception;
    }

    /** A change made by one Java method: `method` names it as its interface definition's `java` does. */
    record Change(String method, String what, Make make) {}

    interface Door {
        FormNodeP writeAndRead(FormNodeP form, Path file) throws Exception;
    }

    record Way(String name, Door door) {}

    /** A form read, and what ends it: the form node's destroy(), or the release of the document's root. */
    record Opened(FormNodeP form, Node root) {
        void end() throws VEXOException {
            if (root == null) form.destroy();
            else VOD.ClearProxy(root);
        }
    }

    interface Reader {
        Opened read(Path work) throws Exception;
    }

    record Read(String name, Reader reader) {}

    /**
     * The ways a program reads the form it changes: the XFDL library's read of text, and the object model's read of
     * a pool into a DOM document (flags 0x22, leaving out the identifier check of the upgrade), whose form node the
     * conversion gives; that form ends with the release of its document's root.
     */
    static List<Read> reads() {
        List<Read> out = new ArrayList<>();
        out.add(new Read("read from text", work -> new Opened(xfdl.readFormFromString(FORM, 0), null)));
        out.add(new Read("read through the object model", work -> {
            Path file = work.resolve("form.xfdl");
            Files.writeString(file, FORM);
            DataPool pool = pools.openFile(file.toString(), "rb");
            try {
                Node root = om.readDOMForm(pool, "application/vnd.xfdl", 0x22);
                return new Opened(formNode(root), root);
            } finally {
                pool.close();
            }
        }));
        return out;
    }

    static Node dom(FormNodeP node) throws VEXOException {
        return utils.convertToNode(node);
    }

    static FormNodeP formNode(Node node) throws VEXOException {
        return (FormNodeP) utils.convertToFormNodeP(node);
    }

    static FormNodeP item(FormNodeP form, String sid) throws VEXOException {
        return form.dereference("PAGE1." + sid, (short) 0, ITEM_REFERENCE);
    }

    /** The DOM option of that local name of the item, or null. */
    static Node option(FormNodeP item, String name) throws VEXOException {
        for (Node c = dom(item).getFirstChild(); c != null; c = c.getNextSibling())
            if (c.getNodeType() == 1 && name.equals(c.getLocalName())) return c;
        return null;
    }

    /** An option of the form's namespace, made by the item's document and not yet placed. */
    static Node newOption(FormNodeP item, String name) throws VEXOException {
        return dom(item).getOwnerDocument().createElementNS(NS, name);
    }

    static List<Change> changes() {
        List<Change> out = new ArrayList<>();
        out.add(new Change("appendChild", "a new option", (f, i) -> dom(i).appendChild(newOption(i, "plainname"))));
        out.add(new Change("appendChild", "an option moved from another item",
                (f, i) -> dom(i).appendChild(option(item(f, "OTHER"), "label"))));
        out.add(new Change("insertBefore", "before the value",
                (f, i) -> dom(i).insertBefore(newOption(i, "plainname"), option(i, "value"))));
        out.add(new Change("replaceChild", "the value replaced", (f, i) -> {
            Node value = newOption(i, "value");
            Document doc = dom(i).getOwnerDocument();
            value.appendChild(doc.createTextNode("361"));
            dom(i).replaceChild(value, option(i, "value"));
        }));
        out.add(new Change("appendChildWithWS", "laid out",
                (f, i) -> dom(i).appendChildWithWS(newOption(i, "plainname"), true)));
        out.add(new Change("appendChildWithWS", "not laid out",
                (f, i) -> dom(i).appendChildWithWS(newOption(i, "plainname"), false)));
        out.add(new Change("insertBeforeWithWS", "before the value",
                (f, i) -> dom(i).insertBeforeWithWS(newOption(i, "plainname"), option(i, "value"), true)));
        // The form node's methods that place what they make by a relation: into the item, and beside its value.
        Map<Short, String> into = Map.of(PLACE_LAST_CHILD, "last child", PLACE_FIRST_CHILD, "first child");
        Map<Short, String> beside = Map.of(PLACE_AFTER_NODE, "after the value", PLACE_BEFORE_NODE, "before the value");
        for (Map.Entry<Short, String> r : new TreeMap<>(into).entrySet()) {
            short relation = r.getKey();
            out.add(new Change("createNode", r.getValue(),
                    (f, i) -> i.createNode(relation, null, "Ada", null, "plainname")));
            out.add(new Change("duplicate", r.getValue(),
                    (f, i) -> formNode(option(item(f, "OTHER"), "label")).duplicate(i, relation, null)));
        }
        for (Map.Entry<Short, String> r : new TreeMap<>(beside).entrySet()) {
            short relation = r.getKey();
            out.add(new Change("createNode", r.getValue(),
                    (f, i) -> formNode(option(i, "value")).createNode(relation, null, "Ada", null, "plainname")));
            out.add(new Change("duplicate", r.getValue(), (f, i) -> {
                FormNodeP value = formNode(option(i, "value"));
                value.duplicate(value, relation, "plainname");
            }));
        }
        out.add(new Change("setLiteralByRef", "a new option", (f, i) -> i.setLiteralByRef("plainname", (short) 0, "Ada")));
        return out;
    }

    /**
     * The Java methods of the interface definitions that place a node, by the interface they belong to: the DOM
     * node's that take a new child, the form node's that take a relation (the ones implemented).
     */
    static Map<String, Class<?>> placingMethods(Path idl) throws Exception {
        Map<String, Class<?>> names = new TreeMap<>();
        Object[][] files = {{"dom/Node.toml", "\"newChild\"", Node.class}, {"xfdl/formNodeP.toml", "\"relation\"",
                FormNodeP.class}};
        for (Object[] f : files) {
            List<String> lines = Files.readAllLines(idl.resolve((String) f[0]));
            lines.add("[[method]]");
            String java = null;
            boolean places = false, unimplemented = false, any = false;
            for (String line : lines) {
                if (line.startsWith("[[method]]")) {
                    if (java != null && places && !unimplemented) names.put(java, (Class<?>) f[2]);
                    if (places) any = true;
                    java = null;
                    places = unimplemented = false;
                } else if (line.startsWith("java = \"")) {
                    java = line.substring(8, line.indexOf('"', 8));
                } else if (line.startsWith("params = ") && line.contains((String) f[1])) {
                    places = true;
                } else if (line.startsWith("unimplemented")) {
                    unimplemented = true;
                }
            }
            Tally.check(any, f[0] + ": methods that place a node");
        }
        return names;
    }

    static FormNodeP writeFile(FormNodeP form, Path file, int flags) throws Exception {
        form.writeForm(file.toString(), null, flags);
        return xfdl.readForm(file.toString(), 0);
    }

    static List<Way> doors() {
        List<Way> out = new ArrayList<>();
        out.add(new Way("file", (form, file) -> writeFile(form, file, 0)));
        out.add(new Way("file, gzip", (form, file) -> writeFile(form, file, WRITE_GZIP)));
        out.add(new Way("save", (form, file) -> writeFile(form, file, WRITE_FOR_SAVE)));
        out.add(new Way("document", (form, file) -> {
            form.writeDocument(file.toString(), null, 0, null, new StringHolder());
            return xfdl.readForm(file.toString(), 0);
        }));
        out.add(new Way("pool", (form, file) -> {
            DataPool pool = pools.openFile(file.toString(), "wb");
            try {
                form.writeFormPool(pool, null, 0);
            } finally {
                pool.close();
            }
            DataPool in = pools.openFile(file.toString(), "rb");
            try {
                return xfdl.readFormPool(in, 0);
            } finally {
                in.close();
            }
        }));
        out.add(new Way("string", (form, file) -> {
            StringHolder text = new StringHolder();
            form.writeFormToString(text, null, 0);
            Files.writeString(file, text.value);
            return xfdl.readFormFromString(text.value, 0);
        }));
        return out;
    }

    /** The X.509 engine's identity of the store's signing certificate that the button may sign with. */
    static String signer(FormNodeP button) throws VEXOException {
        String[] names = button.getIdentityList(null);
        if (names != null)
            for (String n : names)
                if (n != null && n.startsWith("CryptoAPI:") && n.contains("Ada Lovelace")) return n;
        return null;
    }

    static String text(Path file) {
        try {
            return Files.readString(file);
        } catch (Exception e) {
            return "(gzip or unreadable)";
        }
    }

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[0]);
        Path idl = Path.of(args[1]);
        VOD.initialize("tb_jnibind_signed_changes", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        pools = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, null);
        utils = (OMUtils) registry.lookupInterface("com.Tamberly.formmodel.OMUtils", 0x01000300, 0, null, null);
        om = (ObjectModelManager) registry.lookupInterface("com.Tamberly.formmodel.ObjectModelManager", 0x01000300, 0,
                null, null);
        Tally.check(xfdl != null && pools != null && utils != null && om != null,
                "the XFDL library, the pools, the object model and the conversions");

        // Every method the definitions name has its rows, and is a method of its Java interface.
        Map<String, Class<?>> methods = placingMethods(idl);
        TreeSet<String> rows = new TreeSet<>();
        List<Change> changes = changes();
        for (Change c : changes) rows.add(c.method());
        Tally.check(methods.size() >= 7, "the methods that place a node: " + methods.keySet());
        for (Map.Entry<String, Class<?>> m : methods.entrySet()) {
            Tally.check(rows.contains(m.getKey()), m.getKey() + " has no row");
            boolean declared = false;
            for (Method j : m.getValue().getMethods()) declared |= j.getName().equals(m.getKey());
            Tally.check(declared, m.getValue().getName() + " declares " + m.getKey());
        }

        // Each change in each shape of item of a form read each way, signed, through each door, read back, and
        // written and read again.
        int n = 0;
        for (Read read : reads()) {
            for (String sid : new String[] {"NAME", "DAYS"}) {
                for (Change change : changes) {
                    for (Way way : doors()) {
                        String what = change.method() + ", " + change.what() + ", in " + sid + ", " + read.name()
                                + ", through the " + way.name();
                        Path folder = work.resolve("case" + n++);
                        Files.createDirectories(folder);
                        Opened opened = read.reader().read(folder);
                        FormNodeP form = opened.form();
                        try {
                            change.make().on(form, item(form, sid));
                            FormNodeP button = item(form, "BUTTON1");
                            String signer = signer(button);
                            if (signer == null) {
                                Tally.check(false, what + ": no signing certificate in the user's store");
                                continue;
                            }
                            form.createSignature(button, signer);
                            Tally.check(form.verifyAllSignatures(false) == 0, what + ": verifies in memory");
                            Path file = folder.resolve("signed.xfdl");
                            FormNodeP back = way.door().writeAndRead(form, file);
                            FormNodeP again = null;
                            try {
                                Tally.check(back.verifyAllSignatures(false) == 0, what + ": verifies read back\n" + text(file));
                                again = way.door().writeAndRead(back, folder.resolve("again.xfdl"));
                                Tally.check(again.verifyAllSignatures(false) == 0, what + ": verifies written again and read");
                            } finally {
                                back.destroy();
                                if (again != null) again.destroy();
                            }
                        } catch (VEXOException e) {
                            Tally.check(false, what + ": " + e.getMessage());
                        } finally {
                            opened.end();
                        }
                    }
                }
            }
        }
        Tally.finish();
    }
}
