import com.Tamberly.GenericInterface;
import com.Tamberly.GenericInterfaceHolder;
import com.Tamberly.IntHolder;
import com.Tamberly.ShortHolder;
import com.Tamberly.ShortListHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VOD;
import com.Tamberly.VQSUserData;
import com.Tamberly.VQSUserDataHolder;
import com.Tamberly.editchecking.FTCheckRec;
import com.Tamberly.editchecking.FTManager;
import com.Tamberly.error.VEXOException;
import com.Tamberly.vqx.VQX;
import com.Tamberly.vqx.VQXCriteriaMatchingHandler;
import com.Tamberly.vqx.VQXEvent;
import com.Tamberly.vqx.VQXInterfaceListener;
import com.Tamberly.vqx.VQXListener;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.FormTraverser;
import com.Tamberly.xfdl.FunctionCall;
import com.Tamberly.xfdl.FunctionCallManager;
import com.Tamberly.xfdl.XFDL;

import java.io.ByteArrayInputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Element;
import org.w3c.dom.Node;

/**
 * Forms calling back into Java and C test classes reached from Java: a traverser written in
 * Java visiting every node of a form in document order (against the JDK's DOM), a function
 * package written in Java called from a form's compute, a change list of 40,000 entries,
 * signature-lock counts, HMAC secrets and the edit-check inputs as UTF-8. Prints
 * "N passed, N failed" and exits non-zero on a failure. Arguments: libjnibind.so and the
 * test classes' library.
 */
public final class FormsCallTest {
    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    private static void run(String what, Body body) {
        final long start = System.nanoTime();
        try {
            body.run();
            System.out.println(what + ": " + (System.nanoTime() - start) / 1000000 + " ms");
        } catch (Exception e) {
            check(false, what + ": " + e);
            e.printStackTrace(System.out);
        }
    }

    // The C side (forms_natives.cpp).
    private static native int walk(FormTraverser traverser, FormNodeP form);

    private static native int makeStandIn(FormNodeP node);

    private static native int makeInputRecorders(FTCheckRec rec, FTManager manager);

    private static native int makeCTraverser(FormTraverser traverser);

    private static native String standInCalls();

    /** What every Java implementation of a system interface also implements. */
    abstract static class Plain implements GenericInterface {
        @Override
        public VQX getVQX() {
            return null;
        }

        @Override
        public void registerListener(com.Tamberly.vqx.VQXListener listener, int eventType, int order) {}

        @Override
        public void deregisterListener(com.Tamberly.vqx.VQXListener listener, int eventType) {}

        @Override
        public void notifyListeners(com.Tamberly.vqx.VQXEvent event) {}

        @Override
        public boolean isListener(int eventType) {
            return false;
        }
    }

    /** A traverser written in Java: notes each node's identifier (its tag where it has none). */
    static final class Visitor extends Plain implements FormTraverser {
        final List<String> seen = new ArrayList<>();

        @Override
        public void traverseFormNode(FormNodeP node, VQSUserData userData) throws VEXOException {
            seen.add(userData == null ? "no user data" : name(node));
        }
    }

    static String name(FormNodeP node) throws VEXOException {
        StringHolder type = new StringHolder();
        StringHolder identifier = new StringHolder();
        node.getInfo(type, null, null, identifier);
        return type.value + ":" + identifier.value;
    }

    /** A function package written in Java: "jpkg.twice" doubles its argument. */
    static final class Twice extends Plain implements FunctionCall {
        int evaluations;

        @Override
        public short evaluate(String packageName, String functionName, int functionId, long instanceKey,
                short command, FormNodeP form, FormNodeP referenceNode, VQSUserDataHolder functionData,
                VQSUserDataHolder instanceData, FormNodeP[] arguments, FormNodeP result) throws VEXOException {
            if (command != 1) return 0;
            ++evaluations;
            if (!"twice".equals(functionName) || arguments == null || arguments.length != 1) return -1;
            String in = arguments[0].getLiteral();
            long v = Long.parseLong(in == null || in.isEmpty() ? "0" : in.trim());
            result.setLiteral(Long.toString(2 * v));
            return 0;
        }

        @Override
        public short help(String packageName, String functionName, int functionId,
                VQSUserDataHolder functionData, StringHolder shortDescription, StringHolder description,
                StringHolder example, StringListHolder paramNames, StringListHolder paramDescriptions,
                ShortListHolder paramKinds, StringHolder resultDescription) {
            if (shortDescription != null) shortDescription.value = "Doubles its argument";
            if (example != null) example.value = "jpkg.twice(21)";
            if (paramNames != null) paramNames.value = new String[] {"number"};
            return 0;
        }
    }

    // ---- what the registry keeps, given from Java, in every order ----

    /** The kinds of object a Java program gives the registry. */
    enum Kind { PACKAGE_WITH_JAVA_HANDLER, JAVA_HANDLER, DEFAULT_LISTENER, INTERFACE_LISTENER, REGISTRATION_LISTENER }

    static final String PACKAGE_INTERFACE = "com.vexo.xfdl.FunctionCall";
    static final String[] PROBE = {"jprobe"};

    /**
     * The registry's side of one sequence: the subject, its partner (the package a handler is
     * given with), and what the subject's own calls do. A handler answers a full match for its
     * candidate and, when told to, deregisters it from inside the call; a listener deregisters
     * itself from inside its call.
     */
    static final class Sequence {
        final VQX registry;
        final FunctionCallManager fcm;
        final Kind kind;
        Object subject;
        Twice partner;
        boolean endInCall;
        Exception innerFailure;
        int calls;

        Sequence(VQX registry, FunctionCallManager fcm, Kind kind) {
            this.registry = registry;
            this.fcm = fcm;
            this.kind = kind;
        }

        final class Handler extends Plain implements VQXCriteriaMatchingHandler {
            @Override
            public short interfaceMatchCriteria(GenericInterface candidate, int version, int reserved, String[] criteria,
                    IntHolder score) {
                ++calls;
                if (score != null) score.value = 1;
                if (endInCall) {
                    endInCall = false;
                    try {
                        registry.deregisterInterface(candidate);
                    } catch (Exception e) {
                        innerFailure = e;
                    }
                }
                return 2;
            }
        }

        final class AskedListener extends Plain implements VQXInterfaceListener {
            @Override
            public short askForInterface(String name, int version, int reserved, String[] criteria,
                    GenericInterfaceHolder implementation, IntHolder implVersion, IntHolder score) {
                ++calls;
                if (endInCall) {
                    endInCall = false;
                    try {
                        registry.deregisterInterfaceListener(name, this);
                    } catch (Exception e) {
                        innerFailure = e;
                    }
                }
                return 3;
            }
        }

        final class ToldListener extends Plain implements VQXListener {
            @Override
            public void handleEvent(VQXEvent event) {
                ++calls;
                if (endInCall) {
                    endInCall = false;
                    try {
                        registry.deregisterListenerForRegistration(this, PACKAGE_INTERFACE);
                    } catch (Exception e) {
                        innerFailure = e;
                    }
                }
            }
        }

        void make() throws Exception {
            switch (kind) {
            case PACKAGE_WITH_JAVA_HANDLER: subject = new Twice(); break;
            case JAVA_HANDLER: subject = new Handler(); break;
            case DEFAULT_LISTENER: subject = fcm.getDefaultListener(); break;
            case INTERFACE_LISTENER: subject = new AskedListener(); break;
            case REGISTRATION_LISTENER: subject = new ToldListener(); break;
            }
        }

        void give() throws Exception {
            switch (kind) {
            case PACKAGE_WITH_JAVA_HANDLER:
                registry.registerInterface((Twice) subject, PACKAGE_INTERFACE, 0x01010300, 0x01000300, 0x01010300, 0,
                        null, new Handler());
                break;
            case JAVA_HANDLER:
            case DEFAULT_LISTENER:
                partner = new Twice();
                registry.registerInterface(partner, PACKAGE_INTERFACE, 0x01010300, 0x01000300, 0x01010300, 0, null,
                        (VQXCriteriaMatchingHandler) subject);
                break;
            case INTERFACE_LISTENER:
                registry.registerInterfaceListener(PACKAGE_INTERFACE, 0, (VQXInterfaceListener) subject);
                break;
            case REGISTRATION_LISTENER:
                registry.registerListenerForRegistration((VQXListener) subject, PACKAGE_INTERFACE, 0);
                break;
            }
        }

        void takeBack() throws Exception {
            switch (kind) {
            case PACKAGE_WITH_JAVA_HANDLER: registry.deregisterInterface((Twice) subject); break;
            case JAVA_HANDLER:
            case DEFAULT_LISTENER: registry.deregisterInterface(partner); break;
            case INTERFACE_LISTENER:
                registry.deregisterInterfaceListener(PACKAGE_INTERFACE, (VQXInterfaceListener) subject);
                break;
            case REGISTRATION_LISTENER:
                registry.deregisterListenerForRegistration((VQXListener) subject, PACKAGE_INTERFACE);
                break;
            }
        }

        GenericInterface lookUp() throws Exception {
            return registry.lookupInterface(PACKAGE_INTERFACE, 0x01010300, 0, PROBE, null);
        }

        /** Another package registered and deregistered: the registration listeners hear of it. */
        void announce() throws Exception {
            Twice other = new Twice();
            registry.registerInterface(other, PACKAGE_INTERFACE, 0x01010300, 0x01000300, 0x01010300, 0, null, null);
            registry.deregisterInterface(other);
        }

        /** The subject's own call in which it ends its registration. */
        void takeBackInCall(String what) throws Exception {
            endInCall = true;
            innerFailure = null;
            if (kind == Kind.REGISTRATION_LISTENER) announce();
            else check(lookUp() == null, what + ": the look-up does not answer with what its call deregistered");
            check(!endInCall && innerFailure == null, what + ": the call ended its registration"
                    + (innerFailure == null ? "" : " (" + innerFailure + ")"));
            endInCall = false;
        }

        /** While given, the registry reaches the subject. */
        boolean reached() throws Exception {
            final int before = calls;
            switch (kind) {
            case PACKAGE_WITH_JAVA_HANDLER: return lookUp() != null;
            case DEFAULT_LISTENER: return registry.getInterfaceCriteriaHandler(partner) != null;
            case REGISTRATION_LISTENER: announce(); return calls > before;
            default: lookUp(); return calls > before;
            }
        }

        static boolean hasOwnCall(Kind kind) { return kind != Kind.DEFAULT_LISTENER; }
    }

    /**
     * Every sequence of the model up to four steps: G give (register), D take back
     * (deregister), H take back from inside the object's own call, L give up the program's
     * proxy (VOD.ClearProxy, for the proxy of a native object: the default listener). G while
     * not given (twice at most), D and H while given, L once; given objects are taken back at
     * the end.
     */
    static void sequences(Kind kind, String prefix, boolean given, int gives, boolean released, List<String> out) {
        if (!prefix.isEmpty()) out.add(prefix);
        if (prefix.length() == 4) return;
        if (!given && gives < 2 && !released) sequences(kind, prefix + "G", true, gives + 1, released, out);
        if (given) sequences(kind, prefix + "D", false, gives, released, out);
        if (given && Sequence.hasOwnCall(kind)) sequences(kind, prefix + "H", false, gives, released, out);
        if (kind == Kind.DEFAULT_LISTENER && !released) sequences(kind, prefix + "L", given, gives, true, out);
    }

    static void runSequence(VQX registry, FunctionCallManager fcm, Kind kind, String steps) throws Exception {
        final String what = kind + " " + steps;
        Sequence s = new Sequence(registry, fcm, kind);
        s.make();
        boolean given = false;
        for (char step : steps.toCharArray()) {
            switch (step) {
            case 'G': s.give(); given = true; break;
            case 'D': s.takeBack(); given = false; break;
            case 'H': s.takeBackInCall(what); given = false; break;
            case 'L': VOD.ClearProxy(s.subject); break;
            default: break;
            }
            if (given) check(s.reached(), what + ": the registry reaches it after " + step);
        }
        if (given) s.takeBack();
        if (kind == Kind.DEFAULT_LISTENER && steps.indexOf('L') < 0) VOD.ClearProxy(s.subject);
    }

    static final String NS = "http://www.tamberly.example/XFDL/6.5";

    static String form(String totalCompute) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\" version=\"6.5\">\n"
                + "   <globalpage sid=\"global\">\n"
                + "      <global sid=\"global\"><formid><title>Leave</title><serialnumber>L-1</serialnumber>"
                + "<version>1.0</version></formid></global>\n"
                + "   </globalpage>\n"
                + "   <page sid=\"PAGE1\">\n"
                + "      <global sid=\"global\"><label>Page 1</label></global>\n"
                + "      <field sid=\"A\"><value>2</value></field>\n"
                + "      <field sid=\"B\"><value>3</value><format><datatype>integer</datatype></format></field>\n"
                + "      <field sid=\"TOTAL\"><value xfdl:compute=\"" + totalCompute + "\"></value></field>\n"
                + "   </page>\n"
                + "</XFDL>\n";
    }

    /** The extra nodes are the model's own options and at most one more "version". */
    static boolean extraOnly(List<String> extra, List<String> kept) {
        int versions = 0;
        for (String e : extra) {
            if (e.equals("version")) ++versions;
            else if (!kept.contains(e)) return false;
        }
        return versions <= 1;
    }

    /** The JDK's walk of the same text: each element in document order, by its sid or tag. */
    static List<String> domWalk(String text) throws Exception {
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        org.w3c.dom.Document doc = f.newDocumentBuilder().parse(new ByteArrayInputStream(text.getBytes(StandardCharsets.UTF_8)));
        List<String> out = new ArrayList<>();
        List<Node> stack = new ArrayList<>();
        stack.add(doc.getDocumentElement());
        while (!stack.isEmpty()) {
            Node n = stack.remove(stack.size() - 1);
            Element e = (Element) n;
            out.add(e.hasAttribute("sid") ? e.getAttribute("sid") : e.getLocalName());
            List<Node> kids = new ArrayList<>();
            for (Node c = n.getFirstChild(); c != null; c = c.getNextSibling())
                if (c.getNodeType() == Node.ELEMENT_NODE) kids.add(c);
            for (int i = kids.size() - 1; i >= 0; --i) stack.add(kids.get(i));
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        System.load(args[1]);
        VOD.initialize("tb_jnibind_forms_calls", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        // The toolkit's generated natives (allocateObject) on a second proxy of the toolkit's
        // handle: the toolkit's own proxy is the hand-written VOD, which does not declare them.
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        check(xfdl != null, "the XFDL library");

        // A traverser written in Java, called from a walk written in C, meets every node in
        // document order: exactly the nodes a walk through the natives meets, in the same
        // order, and the JDK's DOM walk of the form as the system writes it is that sequence
        // less the options the form's model keeps for itself (focus, paging), never written.
        // The function-call and parser methods under their short Java names, in the shapes
        // a program written from the interfaces' documentation uses (holders for results).
        run("the short names of function calls and parsers", () -> {
            Class<?> parser = com.Tamberly.xfdl.Parser.class;
            parser.getMethod("readData", com.Tamberly.io.DataPool.class, int.class, com.Tamberly.xfdl.FormNodePHolder.class);
            parser.getMethod("writeData", FormNodeP.class, com.Tamberly.io.DataPool.class, int.class, FormNodeP.class);
            parser.getMethod("writeOption", FormNodeP.class, com.Tamberly.io.DataPool.class, int.class, int.class,
                    FormNodeP.class, com.Tamberly.IntHolder.class, com.Tamberly.IntHolder.class);
            parser.getMethod("writeDataEx", FormNodeP.class, com.Tamberly.io.DataPool.class, FormNodeP.class, int.class,
                    String.class, StringHolder.class);
            // Each in the form a package implements (a status or the result type returned) and
            // in the form that returns nothing (a 32-bit key; the result type in a holder).
            Class<?> calls = FunctionCall.class;
            check(java.util.Arrays.stream(calls.getMethods()).map(java.lang.reflect.Method::getName)
                    .filter(n -> n.equals("evaluate") || n.equals("help")).count() == 4, "evaluate and help");
            Class<?> ud = VQSUserDataHolder.class, s = String.class, h = StringHolder.class;
            check(calls.getMethod("evaluate", s, s, int.class, int.class, short.class, FormNodeP.class, FormNodeP.class,
                    ud, ud, FormNodeP[].class, FormNodeP.class).getReturnType() == void.class, "evaluate, 32-bit key");
            check(calls.getMethod("help", s, s, int.class, ud, h, h, h, StringListHolder.class, StringListHolder.class,
                    ShortListHolder.class, h, ShortHolder.class).getReturnType() == void.class, "help, 12 parameters");
        });

        run("a traverser written in Java", () -> {
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            Visitor v = new Visitor();
            int st = walk(v, form);
            check(st == 0, "the walk's status: " + st);
            List<String> natives = new ArrayList<>();
            List<FormNodeP> stack = new ArrayList<>();
            stack.add(form);
            while (!stack.isEmpty()) {
                FormNodeP n = stack.remove(stack.size() - 1);
                natives.add(name(n));
                List<FormNodeP> kids = new ArrayList<>();
                for (FormNodeP c = n.getChildren(); c != null; c = c.getNext()) kids.add(c);
                for (int i = kids.size() - 1; i >= 0; --i) stack.add(kids.get(i));
            }
            check(v.seen.equals(natives), "the traverser met the nodes in document order: " + v.seen + " / " + natives);

            java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("forms_call");
            java.nio.file.Path written = dir.resolve("walked.xfdl");
            form.writeForm(written.toString(), null, 0);
            String text = java.nio.file.Files.readString(written, StandardCharsets.UTF_8);
            java.nio.file.Files.delete(written);
            java.nio.file.Files.delete(dir);
            List<String> dom = domWalk(text);
            List<String> ids = new ArrayList<>();
            for (String s : v.seen) ids.add(s.substring(s.indexOf(':') + 1));
            // The form's own node stands for the document element.
            if (!ids.isEmpty() && !dom.isEmpty()) ids.set(0, dom.get(0));
            List<String> kept = List.of("activated", "focused", "dirtyflag", "printing", "pagefirst", "pagelast",
                    "pagenext", "pageprevious", "mouseover", "focuseditem", "itemfirst", "itemlast", "itemnext",
                    "itemprevious");
            List<String> matched = new ArrayList<>();
            List<String> extra = new ArrayList<>();
            int at = 0;
            for (String id : ids) {
                if (at < dom.size() && dom.get(at).equals(id)) {
                    matched.add(id);
                    ++at;
                } else {
                    extra.add(id);
                }
            }
            check(dom.size() > 15 && matched.equals(dom), "every element of the written form, in order: " + dom
                    + " / " + ids);
            check(extraOnly(extra, kept), "the other nodes are the model's own options: " + extra);
            // The form node's own traversal is not provided: it fails, never a silent success.
            String message = "";
            try {
                form.traverse(null, (short) 0, null, (short) 0, (short) 0, v, null);
            } catch (VEXOException e) {
                message = String.valueOf(e.getMessage());
            }
            check(message.contains("unimplemented"), "the node's own traversal raises: " + message);
            form.destroy();
        });

        // A traverser written in C called from Java: the class's own method fails until the
        // program installs its visit; a null user-data object is refused before the visit.
        run("a traverser written in C", () -> {
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            FormNodeP field = form.dereference("PAGE1.A.value", (short) 0, 0x10000).getParent();
            FormTraverser t = (FormTraverser) vod.allocateObject("com.vexo.xfdl.FormTraverser", 0x01000300, -1, 0);
            VQSUserData data = (VQSUserData) vod.allocateObject("com.vexo.VQSUserData", 0x01030300, -1, 0);
            String message = "";
            try {
                t.traverseFormNode(field, data);
            } catch (VEXOException e) {
                message = String.valueOf(e.getMessage());
            }
            check(message.contains("unimplemented"), "the class's own visit raises: " + message);
            check(makeCTraverser(t) == 0, "the C visit installed");
            t.traverseFormNode(field, data);
            boolean refused = false;
            try {
                t.traverseFormNode(field, null);
            } catch (VEXOException e) {
                refused = true;
            }
            check(refused, "no user data: refused");
            check(standInCalls().equals("visit A data;"), "what reached the C visit: " + standInCalls());
            form.destroy();
        });

        // A function package written in Java, registered with the function-call manager and
        // called from a form's compute: the compute's value is what the Java function set.
        run("a function package written in Java", () -> {
            FunctionCallManager fcm = (FunctionCallManager) registry.lookupInterface(
                    "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
            check(fcm != null, "the function-call manager");
            Twice twice = new Twice();
            VQXCriteriaMatchingHandler handler = fcm.getDefaultListener();
            registry.registerInterface(twice, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                    null, handler);
            fcm.registerFunctionCall(twice, "jpkg", "twice", 1, 0, "", 0x01000300, "Doubles its argument");

            StringHolder shortDescription = new StringHolder();
            StringHolder example = new StringHolder();
            StringListHolder names = new StringListHolder();
            short rc = fcm.getFunctionCallHelp("jpkg", "twice", new IntHolder(), new IntHolder(), shortDescription,
                    null, example, names, null, null, null, null);
            check(rc == 0 && "Doubles its argument".equals(shortDescription.value)
                    && "jpkg.twice(21)".equals(example.value), "the Java help fills the holders: " + rc + " "
                    + shortDescription.value + " " + example.value);
            check(names.value != null && names.value.length == 1 && "number".equals(names.value[0]),
                    "the Java help's parameter names");

            FormNodeP form = xfdl.readFormFromString(form("jpkg.twice(A.value)"), 0);
            FormNodeP total = form.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000);
            check("4".equals(total.getLiteral()), "the compute's value is the Java function's: " + total.getLiteral());
            // Called by a program in the forms that return nothing: the 32-bit key reaches the
            // package, the result type comes back in its holder, a refusal is an exception.
            FormNodeP scratch = xfdl.readFormFromString(form("'0'"), 0);
            FormNodeP a = scratch.dereference("PAGE1.A.value", (short) 0, 0x10000);
            FormNodeP out = scratch.dereference("PAGE1.B.value", (short) 0, 0x10000);
            twice.evaluate("jpkg", "twice", 1, 7, (short) 1, scratch, null, null, null, new FormNodeP[] {a}, out);
            check("4".equals(out.getLiteral()), "the void evaluate ran the package: " + out.getLiteral());
            boolean refused = false;
            try {
                twice.evaluate("jpkg", "nope", 1, 7, (short) 1, scratch, null, null, null, new FormNodeP[] {a}, out);
            } catch (VEXOException e) {
                refused = e.getMessage().contains("answered -1");
            }
            check(refused, "a package's refusal is an exception in the void evaluate");
            scratch.destroy();
            ShortHolder kind = new ShortHolder();
            StringHolder described = new StringHolder();
            twice.help("jpkg", "twice", 1, null, described, null, null, null, null, null, null, kind);
            check("Doubles its argument".equals(described.value) && kind.value == 0, "the void help: " + kind.value);
            form.dereference("PAGE1.A.value", (short) 0, 0x10000).setLiteral("21");
            check("42".equals(total.getLiteral()), "recomputed through Java after an edit: " + total.getLiteral());
            check(twice.evaluations >= 2, "the Java function ran: " + twice.evaluations);
            // Written back: the JDK's parser reads the Java function's value in the file.
            java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("forms_call");
            java.nio.file.Path written = dir.resolve("twice.xfdl");
            form.writeForm(written.toString(), null, 0);
            DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
            f.setNamespaceAware(true);
            org.w3c.dom.Document doc = f.newDocumentBuilder().parse(written.toFile());
            String saved = null;
            org.w3c.dom.NodeList fields = doc.getElementsByTagNameNS(NS, "field");
            for (int i = 0; i < fields.getLength(); ++i) {
                Element e = (Element) fields.item(i);
                if ("TOTAL".equals(e.getAttribute("sid")))
                    saved = e.getElementsByTagNameNS(NS, "value").item(0).getTextContent();
            }
            check("42".equals(saved), "the written form holds the Java function's value: " + saved);
            java.nio.file.Files.delete(written);
            java.nio.file.Files.delete(dir);
            form.destroy();
        });

        // A package that the manager could not reach is refused at its registration, with a record
        // that says what is missing, and leaves nothing listed; one that lost its reach after it
        // registered fails the calls and the computes that call it with a record naming the function,
        // where a function never registered is simply not available (an empty value).
        run("a function package that cannot be reached", () -> {
            FunctionCallManager fcm = (FunctionCallManager) registry.lookupInterface(
                    "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
            final String[][] cases = {
                {"not registered", "is not registered as com.vexo.xfdl.FunctionCall"},
                {"no criteria handler", "FCMGetDefaultListener, as its criteria handler); nothing was registered"},
            };
            for (String[] c : cases) {
                Twice unreached = new Twice();
                if (c[0].equals("no criteria handler"))
                    registry.registerInterface(unreached, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300,
                            0x01010300, 0, null, null);
                String said = null;
                try {
                    fcm.registerFunctionCall(unreached, "junreached", "twice", 1, 0, "", 0x01000300, "Doubles");
                } catch (VEXOException e) {
                    said = e.getMessage();
                }
                check(said != null && said.contains("FCMRegisterFunctionCall: ") && said.contains(c[1]),
                        c[0] + ": the registration fails saying what is missing: " + said);
                String[] listed = fcm.getFunctionCallList("junreached");
                check(listed == null || listed.length == 0, c[0] + ": nothing listed");
                check(fcm.functionExists("junreached", "twice") == 0, c[0] + ": the function does not exist");
                if (c[0].equals("no criteria handler")) registry.deregisterInterface(unreached);
            }

            Twice lost = new Twice();
            registry.registerInterface(lost, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                    null, fcm.getDefaultListener());
            fcm.registerFunctionCall(lost, "jlost", "twice", 1, 0, "", 0x01000300, "Doubles its argument");
            FormNodeP reached = xfdl.readFormFromString(form("jlost.twice(A.value)"), 0);
            check("4".equals(reached.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000).getLiteral()),
                    "reached while its registration has the manager's listener");
            reached.destroy();
            registry.setInterfaceCriteriaHandler(lost, null);
            String said = null;
            try {
                fcm.functionExists("jlost", "twice");
            } catch (VEXOException e) {
                said = e.getMessage();
            }
            check(said != null && said.contains("jlost.twice: the function is registered"),
                    "a registered function that cannot be reached is no silent 0: " + said);
            // A compute that fails when the form is read keeps the value the form holds and the
            // form reads; switching the computes on after a read without them says why.
            said = null;
            FormNodeP form = null;
            try {
                form = xfdl.readFormFromString(form("jlost.twice(A.value)"), 0);
            } catch (VEXOException e) {
                said = e.getMessage();
            }
            String value = form == null ? null : form.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000).getLiteral();
            check(form != null && said == null && (value == null || value.isEmpty()),
                    "a compute that calls it keeps the value the form holds, and the form reads: " + value + " " + said);
            if (form != null) form.destroy();
            said = null;
            form = xfdl.readFormFromString(form("jlost.twice(A.value)"), 8);
            try {
                form.setActiveForComputationalSystem(true);
            } catch (VEXOException e) {
                said = e.getMessage();
            }
            check(said != null && said.contains("jlost.twice: the function is registered"),
                    "a compute that calls it fails with a record, not an empty value: " + said);
            form.destroy();
            FormNodeP never = xfdl.readFormFromString(form("jlost.never(A.value)"), 0);
            String nothing = never.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000).getLiteral();
            check(nothing == null || nothing.isEmpty(), "a function never registered is not available: " + nothing);
            never.destroy();
            fcm.deregisterFunctionCall(lost, "jlost", "twice");
            registry.deregisterInterface(lost);
        });

        // What a Java program gives the registry, in every order of registering, deregistering
        // (also from inside the object's own call: a handler deregistering its candidate under
        // lookupInterface, a listener itself) and giving up its proxy: each step succeeds, the
        // registry reaches what it holds, and nothing it let go is touched again.
        run("the registry's hold on what Java gives it, in every order", () -> {
            FunctionCallManager fcm = (FunctionCallManager) registry.lookupInterface(
                    "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
            int count = 0;
            for (Kind kind : Kind.values()) {
                List<String> all = new ArrayList<>();
                sequences(kind, "", false, 0, false, all);
                for (String steps : all) {
                    runSequence(registry, fcm, kind, steps);
                    ++count;
                }
            }
            System.out.println(count + " sequences of what Java gives the registry");
        });

        // The manager's default listener is the program's to give up: every registration given it holds it
        // while it lasts, so one listener serves two packages, the second reachable after the first's
        // registration ended, and the program gives it up before or after the registrations end.
        run("one default listener serving two packages", () -> {
            FunctionCallManager fcm = (FunctionCallManager) registry.lookupInterface(
                    "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
            for (boolean givenUpFirst : new boolean[] {false, true}) {
                final String when = givenUpFirst ? "given up first: " : "given up last: ";
                VQXCriteriaMatchingHandler handler = fcm.getDefaultListener();
                Twice one = new Twice();
                Twice two = new Twice();
                registry.registerInterface(one, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                        null, handler);
                registry.registerInterface(two, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                        null, handler);
                if (givenUpFirst) VOD.ClearProxy(handler);
                fcm.registerFunctionCall(one, "jshared1", "twice", 1, 0, "", 0x01000300, "Doubles its argument");
                check(fcm.functionExists("jshared1", "twice") != 0, when + "the first package is reached");
                registry.deregisterInterface(one);
                fcm.registerFunctionCall(two, "jshared2", "twice", 1, 0, "", 0x01000300, "Doubles its argument");
                FormNodeP form = xfdl.readFormFromString(form("jshared2.twice(A.value)"), 0);
                check("4".equals(form.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000).getLiteral()),
                        when + "the second package is reached after the first registration ended");
                form.destroy();
                registry.deregisterInterface(two);
                if (!givenUpFirst) VOD.ClearProxy(handler);
            }
        });

        // Attributes of a node and its flags, set and read back.
        run("attributes and flags", () -> {
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            FormNodeP field = form.dereference("PAGE1.A.value", (short) 0, 0x10000).getParent();
            check(field != null && "A".equals(field.getAttribute(null, "sid")), "the sid attribute: "
                    + (field == null ? "no field" : field.getAttribute(null, "sid")));
            // A new attribute's namespace needs a prefix declared on the node.
            field.addNamespace("urn:test", "t");
            check("t".equals(field.getPrefixFromNamespaceURI("urn:test")), "the declared prefix");
            field.setAttribute("urn:test", "mark", "\u00e9t\u00e9 \uD83D\uDE00");
            check("\u00e9t\u00e9 \uD83D\uDE00".equals(field.getAttribute("urn:test", "mark")), "a new attribute read back");
            StringListHolder uris = new StringListHolder();
            StringListHolder names = new StringListHolder();
            field.getAttributeList(uris, names);
            List<String> pairs = new ArrayList<>();
            for (int i = 0; names.value != null && i < names.value.length; ++i)
                pairs.add(uris.value[i] + " " + names.value[i]);
            check(pairs.contains("urn:test mark") && pairs.stream().anyMatch(p -> p.endsWith(" sid")),
                    "both attributes listed: " + pairs);
            field.removeAttribute("urn:test", "mark");
            check(field.getAttribute("urn:test", "mark") == null, "removed");
            int flags = field.getFlags();
            field.setFlags(flags | 0x4);
            check(field.getFlags() == (flags | 0x4), "a flag set: " + field.getFlags());
            field.setFlags(flags);
            check(field.getFlags() == flags, "and cleared again");
            form.destroy();
        });

        // A lint run that finds nothing gives null, not an empty array.
        run("a clean lint run", () -> {
            com.Tamberly.zidad.ZidadRunner runner = (com.Tamberly.zidad.ZidadRunner) vod.allocateObject(
                    "com.vexo.zidad.ZidadRunner", 0x01000300, -1, 0);
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            com.Tamberly.zidad.ZidadError[] errors = runner.run(form, 0, null);
            check(errors == null, "no errors: null, got " + (errors == null ? "null" : errors.length + " entries"));
            form.destroy();
        });

        // A form-node test class written in C (forms_natives.cpp) behind a proxy.
        FormNodeP standIn = (FormNodeP) vod.allocateObject("com.vexo.xfdl.formNodeP", 0x01060300, -1, 0);
        check(standIn != null, "a form-node object");
        check(makeStandIn(standIn) == 0, "the form-node test class");

        // A change list of 40,000 entries (past 32,767) reaches Java whole.
        run("a long change list", () -> {
            FormNodeP[] list = standIn.getChangeList();
            check(list != null && list.length == 40000, "all 40,000 entries: " + (list == null ? "null" : list.length));
            if (list != null && list.length == 40000) {
                for (int i : new int[] {0, 32767, 32768, 39999})
                    check(list[i] != null, "entry " + i + " holds the node");
                for (int i : new int[] {1, 32766, 32769, 39998})
                    check(list[i] == null, "entry " + i + " is null");
            }
        });

        // Signature-lock counts: 16-bit changes and both flags reach the method as given.
        run("signature-lock counts", () -> {
            standIn.changeSigLockCount((short) 3, true, false);
            standIn.changeSigLockCount((short) -1, false, true);
            check(standIn.getSigLockCount() == 2, "3 - 1 locks: " + standIn.getSigLockCount());
            standIn.changeSigLockCount((short) 32767, true, true);
            check(standIn.getSigLockCount() == -32767, "the count read back as 16 bits: " + standIn.getSigLockCount());
            standIn.clearSigLockCount(true);
            check(standIn.getSigLockCount() == 0, "cleared: " + standIn.getSigLockCount());
            String calls = standInCalls();
            // The system's booleans: 0 is true, -1 false.
            check(calls.equals("change 3 0 -1;change -1 -1 0;change 32767 0 0;clear 0;"), "what reached C: " + calls);

            // A node of a real form that no signature locks.
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            check(form.dereference("PAGE1.A.value", (short) 0, 0x10000).getSigLockCount() == 0,
                    "an unsigned form's node has no locks");
            form.destroy();
        });

        // HMAC secrets reach the check intact (the natives' copies are wiped after the call).
        run("HMAC secrets", () -> {
            makeStandIn(standIn);
            IntHolder status = new IntHolder(7);
            check(standIn.validateHMACWithSecret("open sesame", null, status) == 0 && status.value == 0,
                    "the right secret: " + status.value);
            check(standIn.validateHMACWithSecret("open says me", null, status) == 1 && status.value == 0x80000001,
                    "a wrong secret: " + status.value);
            check(standIn.validateHMACWithHashedSecret("open sesame".getBytes(StandardCharsets.US_ASCII), null,
                    status) == 0 && status.value == 0, "the right hashed secret");
            check(standIn.validateHMACWithHashedSecret(new byte[0], null, status) == 1, "no bytes");
            String calls = standInCalls();
            check(calls.equals("secret open sesame;secret open says me;hashed 11;hashed 0;"), "what reached C: " + calls);
        });

        // Edit-check inputs cross as UTF-8 text: the bytes that reach C are Java's own.
        run("UTF-8 inputs", () -> {
            FTManager ftm = (FTManager) vod.allocateObject("com.vexo.editchecking.FTManager", 0x01000300, -1, 0);
            FTCheckRec rec = (FTCheckRec) vod.allocateObject("com.vexo.editchecking.FTCheckRec", 0x01010300, -1, 0);
            check(ftm != null && rec != null, "an edit-check manager and record");
            check(makeInputRecorders(rec, ftm) == 0, "the recording edit-check classes");
            String text = "Ad\u00e9 \u4e2d \uD83D\uDE00";
            StringBuilder want = new StringBuilder();
            for (byte b : text.getBytes(StandardCharsets.UTF_8)) want.append(String.format("%02x", b & 0xff));
            rec.setInputString(text);
            rec.setInputString("");
            ftm.setInputStringByNode(standIn, text);
            ftm.setInputStringByNode(null, "plain");
            String calls = standInCalls();
            check(calls.equals("record " + want + ";record ;manager node " + want + ";manager null 706c61696e;"),
                    "the bytes that reached C: " + calls);
            boolean refused = false;
            try {
                rec.setInputString("a\u0000b");
            } catch (VEXOException e) {
                refused = true;
            }
            check(refused, "U+0000 inside an input is refused");
            check(standInCalls().equals(calls), "nothing reached C for the refused input");

            // A literal set from a string reads back as the same text, decoded from exactly
            // its byte count (UTF-8 for code 0, base64 for code 1); the length Java passes
            // is not taken as a byte count.
            FormNodeP form = xfdl.readFormFromString(form("A.value + B.value"), 0);
            FormNodeP value = form.dereference("PAGE1.A.value", (short) 0, 0x10000);
            byte[] utf8 = text.getBytes(StandardCharsets.UTF_8);
            value.setLiteralWithEncoding(0, text, text.length());
            check(text.equals(value.getLiteral()), "the literal set with an encoding: " + value.getLiteral());
            value.setLiteralWithEncoding(0, text, 1000000);
            check(text.equals(value.getLiteral()), "a length past the text changes nothing: " + value.getLiteral());
            StringHolder back = new StringHolder();
            IntHolder length = new IntHolder(-5);
            value.getLiteralWithEncoding(0, back, length);
            check(text.equals(back.value) && length.value == utf8.length, "the same text back from "
                    + length.value + " bytes (" + utf8.length + "): " + back.value);
            value.getLiteralWithEncoding(1, back, length);
            String b64 = back.value == null ? "" : back.value.replaceAll("\\s", "");
            check(b64.equals(java.util.Base64.getEncoder().encodeToString(utf8)), "code 1 is base64: " + b64);
            form.destroy();
        });

        Tally.finish();
    }
}
