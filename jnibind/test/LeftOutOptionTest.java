import com.Tamberly.StringHolder;
import com.Tamberly.VOD;
import com.Tamberly.dom.Node;
import com.Tamberly.error.VEXOException;
import com.Tamberly.formmodel.OMUtils;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.function.BiPredicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A signature that leaves out an option stays valid when a Java method makes or sets that option, and a signature
 * made after any Java method that makes, sets or removes it covers the item and verifies, in memory and after one
 * and two saves and reads. The rows are the Java methods of the interface definitions that the C table of the
 * form-node tests takes its functions from: the form node's setters of a literal and its creation of a node, the
 * XFDL library's setter of many literals, and the DOM node's methods that place or remove a child. Each runs in
 * items of several shapes (laid out on lines, on one line, where white space is data). Arguments: the folder of the
 * interface definitions. Prints "N passed, N failed" and exits non-zero on a failure.
 */
public final class LeftOutOptionTest {
    private LeftOutOptionTest() {}

    static final String NS = "http://www.tamberly.example/XFDL/6.5";
    static final int ITEM_REFERENCE = 0x20000;
    static final short PLACE_LAST_CHILD = 1;
    static final int WRITE_FOR_SAVE = 0x4;

    /**
     * The form of an item X: BUTTON1's signature leaves out the options named "plainname" (and the second
     * signature), BUTTON2's covers the whole form but the first signature.
     */
    static String form(String item) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                + "<XFDL xmlns=\"" + NS + "\">\n"
                + "   <globalpage sid=\"global\">\n"
                + "      <global sid=\"global\"><formid><title>T</title></formid></global>\n"
                + "   </globalpage>\n"
                + "   <page sid=\"PAGE1\">\n"
                + "      <global sid=\"global\"><label>Page 1</label></global>\n"
                + "      " + item + "\n"
                + "      <field sid=\"OTHER\"><acclabel>Other</acclabel><value>o</value></field>\n"
                + "      <button sid=\"BUTTON1\"><type>signature</type><signature>SIG1</signature>"
                + "<signformat>application/vnd.xfdl;engine=\"CryptoAPI\"</signformat>"
                + "<signoptions><filter>omit</filter><optionref>plainname</optionref></signoptions>"
                + "<signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON2</itemref><itemref>PAGE1.SIG2</itemref>"
                + "</signitemrefs></button>\n"
                + "      <button sid=\"BUTTON2\"><type>signature</type><signature>SIG2</signature>"
                + "<signformat>application/vnd.xfdl;engine=\"CryptoAPI\"</signformat>"
                + "<signitemrefs><filter>omit</filter><itemref>PAGE1.BUTTON1</itemref><itemref>PAGE1.SIG1</itemref>"
                + "</signitemrefs></button>\n"
                + "   </page>\n"
                + "</XFDL>\n";
    }

    /** The shapes of item X: those that hold the option serve the rows that set or remove it. */
    static final String[][] SHAPES = {
        {"an item on lines", "<field sid=\"X\">\n         <label>L</label>\n         <value>v</value>\n      </field>"},
        {"an item on one line", "<field sid=\"X\"><label>L</label><value>v</value></field>"},
        {"a preserved item", "<field sid=\"X\" xml:space=\"preserve\"><value>kept</value></field>"},
        {"an item holding text", "<field sid=\"X\">note<value>Ada</value></field>"},
        {"an item whose last child is a comment", "<field sid=\"X\"><label>L</label><value>v</value><!-- c --></field>"},
        {"an item holding text whose comment comes before its closing white space",
            "<field sid=\"X\">note<!--c--><label>L</label> more <?pi x?><value>Ada</value><!--d-->\n      </field>"},
        {"an item holding text whose last child is a processing instruction",
            "<field sid=\"X\">note<label>L</label> more <value>Ada</value><!--c--><?pi x?></field>"},
        {"an item on lines holding the option",
            "<field sid=\"X\">\n         <value>v</value>\n         <plainname>p</plainname>\n      </field>"},
        {"a preserved item holding the option",
            "<field sid=\"X\" xml:space=\"preserve\"><value>kept</value><plainname>p</plainname></field>"},
    };

    static XFDL xfdl;
    static OMUtils utils;

    interface Make {
        void on(FormNodeP item) throws Exception;
    }

    /**
     * A Java method's change of the option "plainname" of item X. `needsOption`: it works on an item that holds the
     * option (a setter of its value, a removal), else on one that does not. `keeps`: the signature that leaves the
     * option out keeps its bytes: every method that makes the option itself places it as the others do, and a
     * setter of its value changes nothing else. Not so for a place the program chooses (the DOM's plain insertions
     * and removal, and the insertion with layout before a child it names) and for the removal with layout, after
     * which the save writes the white space the read placed after the item's run-time options.
     */
    record Row(String method, String what, boolean needsOption, boolean keeps, Make make) {}

    static Node dom(FormNodeP node) throws VEXOException {
        return utils.convertToNode(node);
    }

    static FormNodeP formNode(Node node) throws VEXOException {
        return (FormNodeP) utils.convertToFormNodeP(node);
    }

    static FormNodeP item(FormNodeP form, String sid) throws VEXOException {
        return form.dereference("PAGE1." + sid, (short) 0, ITEM_REFERENCE);
    }

    /** The DOM option "plainname" of the item, or null. */
    static Node option(FormNodeP item) throws VEXOException {
        for (Node c = dom(item).getFirstChild(); c != null; c = c.getNextSibling())
            if (c.getNodeType() == 1 && "plainname".equals(c.getLocalName())) return c;
        return null;
    }

    /** A new option "plainname" of the form's namespace, holding "Ada", made by the item's document. */
    static Node newOption(FormNodeP item) throws VEXOException {
        Node e = dom(item).getOwnerDocument().createElementNS(NS, "plainname");
        e.appendChild(dom(item).getOwnerDocument().createTextNode("Ada"));
        return e;
    }

    static List<Row> rows() {
        List<Row> out = new ArrayList<>();
        out.add(new Row("setLiteralByRef", "a new option", false, true, i -> i.setLiteralByRef("plainname", (short) 0, "Ada")));
        out.add(new Row("setLiteralByRef", "the option's value", true, true,
                i -> i.setLiteralByRef("plainname", (short) 0, "Grace")));
        out.add(new Row("setLiteral", "the option's value", true, true, i -> formNode(option(i)).setLiteral("Grace")));
        out.add(new Row("setLiteralWithEncoding", "the option's value", true, true,
                i -> formNode(option(i)).setLiteralWithEncoding(0, "Grace", 5)));
        out.add(new Row("setLiterals", "the option's value", true, true,
                i -> xfdl.setLiterals(new FormNodeP[] {formNode(option(i))}, new String[] {"Grace"})));
        out.add(new Row("createNode", "last child", false, true,
                i -> i.createNode(PLACE_LAST_CHILD, null, "Ada", null, "plainname")));
        out.add(new Row("appendChildWithWS", "laid out", false, true, i -> dom(i).appendChildWithWS(newOption(i), true)));
        out.add(new Row("appendChild", "a new option", false, false, i -> dom(i).appendChild(newOption(i))));
        out.add(new Row("insertBefore", "before the item's last child", false, false,
                i -> dom(i).insertBefore(newOption(i), dom(i).getLastChild())));
        out.add(new Row("insertBeforeWithWS", "before the item's last child", false, false,
                i -> dom(i).insertBeforeWithWS(newOption(i), dom(i).getLastChild(), true)));
        out.add(new Row("removeChild", "the option", true, false, i -> dom(i).removeChild(option(i))));
        out.add(new Row("removeChildWithWS", "the option", true, false, i -> dom(i).removeChildWithWS(option(i))));
        return out;
    }

    /**
     * The Java name of a method of an interface definition: its "java" name, else its name without the interface's
     * short prefix with a lower-case first letter ("ZFLSetLiterals" gives "setLiterals"), as the generator names it.
     */
    static String javaName(String name, String java) {
        if (java != null) return java;
        Matcher m = Pattern.compile("^([A-Z]+)[A-Z][a-z]").matcher(name);
        String rest = m.find() ? name.substring(m.group(1).length()) : name;
        return Character.toLowerCase(rest.charAt(0)) + rest.substring(1);
    }

    /**
     * The Java methods of the interface definitions that make, set or remove an option of an item, by the rule the
     * C table takes its functions by: the form node's setters of a literal (not the "Ex" ones) and its creation of
     * a node, the XFDL library's setter of many literals, and the DOM node's methods that take a new or an old child
     * (but the replacement). Unimplemented methods are left out.
     */
    static Set<String> optionMethods(Path idl) throws Exception {
        Set<String> names = new TreeSet<>();
        record From(String file, BiPredicate<String, String> takes) {}
        From[] from = {
            new From("xfdl/formNodeP.toml", (name, params) -> name.equals("ZFLCreateNode")
                    || (name.startsWith("ZFLSetLiteral") && !name.contains("Ex"))),
            new From("xfdl/XFDL.toml", (name, params) -> name.equals("ZFLSetLiterals")),
            new From("dom/Node.toml", (name, params) -> !name.equals("ReplaceChild")
                    && (params.contains("\"newChild\"") || params.contains("\"oldChild\""))),
        };
        for (From f : from) {
            List<String> lines = new ArrayList<>(Files.readAllLines(idl.resolve(f.file())));
            lines.add("[[method]]");
            String name = null, java = null, params = "";
            boolean unimplemented = false;
            int found = 0;
            for (String line : lines) {
                if (line.startsWith("[[method]]")) {
                    if (name != null && !unimplemented && f.takes().test(name, params)) {
                        names.add(javaName(name, java));
                        ++found;
                    }
                    name = java = null;
                    params = "";
                    unimplemented = false;
                } else if (line.startsWith("name = \"")) {
                    name = line.substring(8, line.indexOf('"', 8));
                } else if (line.startsWith("java = \"")) {
                    java = line.substring(8, line.indexOf('"', 8));
                } else if (line.startsWith("params = ")) {
                    params = line;
                } else if (line.startsWith("unimplemented")) {
                    unimplemented = true;
                }
            }
            Tally.check(found > 0, f.file() + ": methods that make, set or remove an option");
        }
        return names;
    }

    /** The X.509 engine's identity of the store's signing certificate that the button may sign with. */
    static String signer(FormNodeP button) throws VEXOException {
        String[] names = button.getIdentityList(null);
        if (names != null)
            for (String n : names)
                if (n != null && n.startsWith("CryptoAPI:") && n.contains("Ada Lovelace")) return n;
        return null;
    }

    static boolean sign(FormNodeP form, String button) throws VEXOException {
        FormNodeP trigger = item(form, button);
        String name = signer(trigger);
        if (name == null) return false;
        form.createSignature(trigger, name);
        return true;
    }

    /** Whether the signature item `sid` verifies in the form (its state 0). */
    static boolean verifies(FormNodeP form, String sid) {
        try {
            FormNodeP signature = item(form, sid);
            return signature != null && form.verifySignature(signature, new StringHolder(), false) == 0;
        } catch (VEXOException e) {
            return false;
        }
    }

    /** The form as a save writes it. */
    static String saved(FormNodeP form) throws VEXOException {
        StringHolder text = new StringHolder();
        form.writeFormToString(text, null, WRITE_FOR_SAVE);
        return text.value;
    }

    /** The item X of a form as written, for the messages. */
    static String itemX(String form) {
        int at = form.indexOf("<field sid=\"X\"");
        return at < 0 ? "(no item X)" : form.substring(at, Math.max(at, form.indexOf("</field>", at) + 8));
    }

    public static void main(String[] args) throws Exception {
        Path idl = Path.of(args[0]);
        VOD.initialize("tb_jnibind_left_out", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        utils = (OMUtils) registry.lookupInterface("com.Tamberly.formmodel.OMUtils", 0x01000300, 0, null, null);
        Tally.check(xfdl != null && utils != null, "the XFDL library and the conversions");

        // Every method of the definitions has its row.
        List<Row> rows = rows();
        Set<String> methods = optionMethods(idl);
        Set<String> withRows = new TreeSet<>();
        for (Row r : rows) withRows.add(r.method());
        for (String m : methods) Tally.check(withRows.contains(m), m + " has no row");

        for (String[] shape : SHAPES) {
            for (Row row : rows) {
                String what = shape[0] + ", " + row.method() + ", " + row.what();
                FormNodeP form = xfdl.readFormFromString(form(shape[1]), 0);
                List<FormNodeP> back = new ArrayList<>();
                try {
                    FormNodeP x = item(form, "X");
                    if ((option(x) != null) != row.needsOption()) continue;
                    if (!sign(form, "BUTTON1")) {
                        Tally.check(false, what + ": no signing certificate in the user's store");
                        continue;
                    }
                    row.make().on(x);
                    if (row.keeps()) Tally.check(verifies(form, "SIG1"), what + ": the first signature verifies\n"
                            + itemX(saved(form)));
                    Tally.check(sign(form, "BUTTON2"), what + ": signed after the change");
                    Tally.check(verifies(form, "SIG2"), what + ": the second signature verifies");
                    FormNodeP from = form;
                    for (int saves = 1; saves <= 2; ++saves) {
                        String text = saved(from);
                        FormNodeP read = xfdl.readFormFromString(text, 0);
                        back.add(read);
                        String after = what + ", after " + saves + (saves == 1 ? " save" : " saves");
                        if (row.keeps()) Tally.check(verifies(read, "SIG1"), after + ": the first signature verifies\n"
                                + itemX(text));
                        Tally.check(verifies(read, "SIG2"), after + ": the second signature verifies\n" + itemX(text));
                        from = read;
                    }
                } catch (VEXOException e) {
                    Tally.check(false, what + ": " + e.getMessage());
                } finally {
                    for (FormNodeP b : back) b.destroy();
                    form.destroy();
                }
            }
        }
        Tally.finish();
    }
}
