import com.Tamberly.VOD;
import com.Tamberly.VQSObject;
import com.Tamberly.error.VEXOException;
import com.Tamberly.i18n.LocalizationManager;
import com.Tamberly.wsdl.Binding;
import com.Tamberly.wsdl.BindingFault;
import com.Tamberly.wsdl.BindingOperation;
import com.Tamberly.wsdl.Definition;
import com.Tamberly.wsdl.Message;
import com.Tamberly.wsdl.OperationType;
import com.Tamberly.wsdl.Part;
import com.Tamberly.wsdl.PortType;
import com.Tamberly.wsdl.Service;
import com.Tamberly.wsdl.WSDLBindingFaultNativeProxy;
import com.Tamberly.wsdl.WSDLPortTypeNativeProxy;
import com.Tamberly.wsdl.extensions.ExtensibilityElement;
import com.Tamberly.wsdl.extensions.ExtensionDeserializer;
import com.Tamberly.wsdl.extensions.ExtensionRegistry;
import com.Tamberly.wsdl.extensions.ExtensionSerializer;
import com.Tamberly.wsdl.xml.WSDLLocator;
import com.Tamberly.wsdl.xml.WSDLReader;
import com.Tamberly.wsif.WSIFMessage;
import com.Tamberly.wsif.WSIFResponseHandler;
import com.Tamberly.wsif.WSIFServiceFactory;
import com.Tamberly.xml.namespace.QName;
import com.Tamberly.xml.namespace.QNameNativeProxy;
import com.Tamberly.xml.sax.InputSource;
import com.Tamberly.xml.sax.SAXInputSourceNativeProxy;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The web-service natives over stand-in C classes (libjnibind_ws): the values of every
 * kind as they cross, the releases in their order on every path a test can provoke, the
 * operation-type getters, a Java response handler called from C, and the exports.
 * Prints "N passed, N failed" and exits non-zero on a failure. Arguments: libjnibind.so,
 * libjnibind_ws.so, the nm program, the natives' table (natives.tsv).
 */
public final class WsTest {
    // ---- the stand-ins (ws_standins.cpp) ----

    /** A new stand-in object of the interface (short name), named in the record. */
    static native Object newStandIn(String iface, String name);

    // Every proxy the test made stays reachable: a collected proxy would give its reference
    // back at a moment of the collector's choosing, in the middle of another record.
    private static final List<Object> KEEP = new ArrayList<>();

    private static Object make(String iface, String name) {
        Object o = newStandIn(iface, name);
        KEEP.add(o);
        return o;
    }

    private static <T> T kept(T o) {
        KEEP.add(o);
        return o;
    }

    /** What the next calls answer: status, text (null: none), number bits, object, list count (-1: null list). */
    static native void setAnswer(int status, String text, long bits, Object object, int count);

    /** The named object whose releases answer -1 (null: none). */
    static native void failRelease(String name);

    /** The calls and releases recorded since the last call. */
    static native String record();

    /** The references that the object behind the proxy holds. */
    static native int referenceCount(Object proxy);

    // The answer and the count leave out of the record what they release themselves.
    private static void answer(int status, String text, long bits, Object object, int count) {
        setAnswer(status, text, bits, object, count);
        record();
    }

    private static int references(Object proxy) {
        int n = referenceCount(proxy);
        record();
        return n;
    }

    /** Calls the response handler's ExecuteAsyncResponse from C; its status. */
    static native int complete(Object handler, Object output, Object fault);

    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    private static void expect(String want, String got, String what) {
        check(want.equals(got), what + ": expected <" + want + "> got <" + got + ">");
    }

    private static boolean throwsVexo(Body body) {
        try {
            body.run();
            return false;
        } catch (VEXOException e) {
            return true;
        } catch (Exception e) {
            System.out.println("unexpected " + e);
            return false;
        }
    }

    private static void run(String what, Body body) {
        try {
            body.run();
        } catch (Exception e) {
            check(false, what + ": " + e);
            e.printStackTrace(System.out);
        }
    }

    private static void reset() {
        answer(0, null, 0, null, -1);
        failRelease(null);
        record();
    }

    /** What a Python program prints on its first line. */
    private static String python(String program) throws Exception {
        Process p = new ProcessBuilder("python3", "-c", program).redirectErrorStream(true).start();
        String out;
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            out = r.readLine();
        }
        if (p.waitFor() != 0 || out == null) {
            throw new IllegalStateException("python3 failed: " + out);
        }
        return out;
    }

    /**
     * One path of a native: what the call answers (status, the answer object), the named
     * object whose release fails, whether the native throws, and the record it leaves:
     * calls and releases in order. (A single result that cannot cross into Java is not
     * among the paths: an object without a Java class of its own crosses as a plain proxy.)
     */
    record Case(String what, int status, Object answer, String failing, boolean throwsToo, Body call, String want) {}

    private static void paths(String title, Case[] rows) {
        for (Case r : rows) {
            reset();
            answer(r.status, null, 0, r.answer, -1);
            failRelease(r.failing);
            boolean threw = throwsVexo(r.call);
            failRelease(null);
            check(threw == r.throwsToo, title + ", " + r.what + ": thrown " + threw);
            expect(r.want, record(), title + ", " + r.what);
        }
        reset();
    }

    /** A proxy that is of both package families at once: its conversion is refused. */
    static final class BothFamilies extends QNameNativeProxy implements com.vexo.VQSObject {}

    /** A response handler written in Java. */
    static final class Handler implements WSIFResponseHandler {
        final List<String> calls = new ArrayList<>();

        @Override
        public void executeAsyncResponse(WSIFMessage output, WSIFMessage fault) {
            calls.add((output == null ? "null" : "message") + " " + (fault == null ? "null" : "message"));
        }
    }

    public static void main(String[] args) throws Exception {
        System.load(args[1]);
        VOD.initialize("tb_jnibind_ws", "1.0", "6.5");

        // Every kind a typed part getter answers: the C value's bits as the Java type's
        // cast gives them (unsigned values arrive negative), booleans by the system's rule.
        run("part getters", () -> {
            WSIFMessage m = (WSIFMessage) make("WSIFMessage", "msg");
            interface Get {
                Object get(WSIFMessage m, String part) throws VEXOException;
            }
            record Row(String what, String method, long bits, Get get, Object want) {}
            Row[] rows = {
                new Row("unsigned byte 200", "GetUnsignedBytePart", 200, WSIFMessage::getUnsignedBytePart, (byte) 200),
                new Row("unsigned short 65535", "GetUnsignedShortPart", 65535, WSIFMessage::getUnsignedShortPart, (short) -1),
                new Row("unsigned long 4294967295", "GetUnsignedLongPart", 4294967295L, WSIFMessage::getUnsignedLongPart, -1),
                new Row("unsigned long long 2^64-1", "GetUnsignedLongLongPart", -1L, WSIFMessage::getUnsignedLongLongPart, -1L),
                new Row("byte -2 in 16 bits", "GetBytePart", 0xfffeL, WSIFMessage::getBytePart, (short) -2),
                new Row("short 32767", "GetShortPart", 32767, WSIFMessage::getShortPart, (short) 32767),
                new Row("long -7", "GetLongPart", 0xfffffff9L, WSIFMessage::getLongPart, -7),
                new Row("long long min", "GetLongLongPart", Long.MIN_VALUE, WSIFMessage::getLongLongPart, Long.MIN_VALUE),
                new Row("char U+D83D", "GetCharPart", 0xd83d, WSIFMessage::getCharPart, '\uD83D'),
                new Row("float 1.5", "GetFloatPart", Float.floatToRawIntBits(1.5f), WSIFMessage::getFloatPart, 1.5f),
                new Row("double 1.5", "GetDoublePart", Double.doubleToRawLongBits(1.5), WSIFMessage::getDoublePart, 1.5),
                new Row("boolean 0", "GetBooleanPart", 0, WSIFMessage::getBooleanPart, true),
                new Row("boolean 1", "GetBooleanPart", 1, WSIFMessage::getBooleanPart, false),
                new Row("boolean -1", "GetBooleanPart", 0xffffffffL, WSIFMessage::getBooleanPart, false),
            };
            for (Row r : rows) {
                reset();
                answer(0, null, r.bits, null, -1);
                Object got = kept(r.get.get(m, "p"));
                check(r.want.equals(got), r.what + ": got " + got);
                expect("WSIFMessage." + r.method + "(\"p\", out); release msg", record(), r.what + ": the part name reaches C");
            }
            // A failing getter throws and gives nothing back.
            reset();
            answer(-1, null, 5, null, -1);
            check(throwsVexo(() -> m.getUnsignedLongPart("p")), "a failing getter throws");
        });

        // Every kind a typed part setter hands on, byte for byte against Python's struct.pack.
        run("part setters", () -> {
            WSIFMessage m = (WSIFMessage) make("WSIFMessage", "msg");
            record Row(String method, String pack, Body call) {}
            Row[] rows = {
                new Row("SetFloatPart", "'<f', 1.5", () -> m.setFloatPart("p", 1.5f)),
                new Row("SetDoublePart", "'<d', 1.5", () -> m.setDoublePart("p", 1.5)),
                new Row("SetBytePart", "'<h', -2", () -> m.setBytePart("p", (short) -2)),
                new Row("SetUnsignedBytePart", "'<h', 255", () -> m.setUnsignedBytePart("p", (short) 255)),
                new Row("SetShortPart", "'<h', -32768", () -> m.setShortPart("p", Short.MIN_VALUE)),
                new Row("SetUnsignedShortPart", "'<i', 65535", () -> m.setUnsignedShortPart("p", 65535)),
                new Row("SetLongPart", "'<i', -1", () -> m.setLongPart("p", -1)),
                new Row("SetUnsignedLongPart", "'<q', 4294967295", () -> m.setUnsignedLongPart("p", 4294967295L)),
                new Row("SetLongLongPart", "'<q', -2**63", () -> m.setLongLongPart("p", Long.MIN_VALUE)),
                new Row("SetCharPart", "'<H', 0xD83D", () -> m.setCharPart("p", '\uD83D')),
                new Row("SetBooleanPart", "'<i', 0", () -> m.setBooleanPart("p", true)),
                new Row("SetBooleanPart", "'<i', -1", () -> m.setBooleanPart("p", false)),
            };
            StringBuilder program = new StringBuilder("import struct;print(' '.join([");
            for (Row r : rows) {
                program.append("struct.pack(").append(r.pack).append(").hex(),");
            }
            String[] packed = python(program.append("]))").toString()).split(" ");
            for (int i = 0; i < rows.length; ++i) {
                reset();
                rows[i].call.run();
                expect("WSIFMessage." + rows[i].method + "(\"p\", " + packed[i] + "); release msg", record(),
                        rows[i].method + " " + rows[i].pack);
            }
        });

        // Texts both ways: a surrogate pair and the empty text come back equal; null stays null.
        run("texts", () -> {
            WSIFMessage m = (WSIFMessage) make("WSIFMessage", "msg");
            for (String s : new String[] {"\uD83D\uDE00x", ""}) {
                reset();
                m.setName(s);
                expect("WSIFMessage.SetName(\"" + s + "\"); release msg", record(), "the text reaches C");
                answer(0, s, 0, null, -1);
                check(s.equals(m.getName()), "the text comes back: " + s);
            }
            reset();
            check(m.getName() == null, "no text gives null");
            record();
            m.setName(null);
            expect("WSIFMessage.SetName(null); release msg", record(), "null reaches C as null");
            // A text with U+0000 would be cut short in C: refused before the call.
            check(throwsVexo(() -> m.setName("a\u0000b")), "U+0000 is refused");
            expect("release msg", record(), "nothing reaches C after the refusal, the receiver is given back");
        });

        // The operation-type getters, exported under their JNI names, reach their methods.
        run("operation types", () -> {
            OperationType t = (OperationType) make("WSDLOperationType", "types");
            OperationType kind = (OperationType) make("WSDLOperationType", "kind");
            record Row(String method, Body call) {}
            List<Object> got = new ArrayList<>();
            Row[] rows = {
                new Row("GetOne_Way", () -> got.add(kept(t.getOne_Way()))),
                new Row("GetRequest_Response", () -> got.add(kept(t.getRequest_Response()))),
                new Row("GetSolicit_Response", () -> got.add(kept(t.getSolicit_Response()))),
                new Row("GetNotification", () -> got.add(kept(t.getNotification()))),
            };
            for (Row r : rows) {
                reset();
                answer(0, null, 0, kind, -1);
                got.clear();
                r.call.run();
                check(got.get(0) instanceof OperationType && got.get(0) != t, r.method + " gives an operation type");
                expect("WSDLOperationType." + r.method + "(out); release kind; release types", record(),
                        r.method + ": the result released before the receiver");
            }
            reset();
            List<String> nm = new ArrayList<>();
            Process p = new ProcessBuilder(args[2], "-D", "--defined-only", args[0]).start();
            try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line; (line = r.readLine()) != null;) {
                    nm.add(line.substring(line.lastIndexOf(' ') + 1));
                }
            }
            check(p.waitFor() == 0 && !nm.isEmpty(), "nm lists the exports");
            for (String m : new String[] {"getOne_1Way", "getRequest_1Response", "getSolicit_1Response"}) {
                check(nm.contains("Java_com_Tamberly_wsdl_OperationTypeNativeGenProxy_" + m), "exported: " + m);
            }
            check(nm.stream().noneMatch(n -> n.startsWith("Java_") && n.contains("@")), "no export carries @");
        });

        // Lists: names in Java order with their nulls; parts as an array of Part; the list
        // and every reference given back; a null list gives null, a count of 0 an empty array.
        run("ordered parts", () -> {
            Message msg = (Message) make("WSDLMessage", "msg");
            Part part = (Part) make("WSDLPart", "part");
            final int before = references(part);
            answer(0, null, 0, part, 2);
            record();
            Part[] parts = kept(msg.getOrderedParts(new String[] {"a", null, "\uD83D\uDE00"}));
            check(parts != null && parts.length == 2 && parts[0] instanceof Part && parts[1] instanceof Part,
                    "two parts: " + Arrays.toString(parts));
            expect("WSDLMessage.GetOrderedParts([\"a\",null,\"\uD83D\uDE00\"], out); release part; release part; "
                    + "release msg", record(), "success: the list's references, then the receiver");
            answer(0, null, 0, null, -1);
            check(references(part) == before + 2, "each element's proxy holds its own reference");
            reset();
            check(msg.getOrderedParts(null) == null, "a null list gives null");
            expect("WSDLMessage.GetOrderedParts(null, out); release msg", record(), "a null array reaches C as null");
            answer(0, null, 0, null, 0);
            Part[] none = msg.getOrderedParts(new String[0]);
            check(none != null && none.length == 0, "a count of 0 gives an empty array");
            expect("WSDLMessage.GetOrderedParts([], out); release msg", record(), "an empty array reaches C empty");
            // A negative count: the array cannot be made; the exception reaches Java.
            answer(0, null, 0, null, -3);
            boolean thrown = false;
            try {
                msg.getOrderedParts(new String[] {"a"});
            } catch (VEXOException | NegativeArraySizeException e) {
                thrown = true;
            }
            check(thrown, "a negative count raises in Java");
            expect("WSDLMessage.GetOrderedParts([\"a\"], out); release msg", record(), "negative count: the receiver");
            // An entry that cannot cross into Java: the list goes back whole, then the receiver.
            answer(0, null, 0, null, 2);
            newStandIn("NoJavaProxy", "lost");
            check(throwsVexo(() -> msg.getOrderedParts(new String[] {"a"})), "an entry that cannot cross throws");
            expect("WSDLMessage.GetOrderedParts([\"a\"], out); release lost; release lost; release msg", record(),
                    "failed entry: the list, then the receiver");
            // The list's release fails: thrown, the receiver still given back.
            answer(0, null, 0, part, 1);
            failRelease("part");
            check(throwsVexo(() -> msg.getOrderedParts(new String[] {"a"})), "a failing list release throws");
            failRelease(null);
            expect("WSDLMessage.GetOrderedParts([\"a\"], out); release part (fails); release msg", record(),
                    "failed list release: the receiver after the list");
            // The C function fails: the receiver is released; nothing else was held.
            answer(-1, null, 0, part, 1);
            check(throwsVexo(() -> msg.getOrderedParts(new String[] {"a"})), "a failing call throws");
            expect("WSDLMessage.GetOrderedParts([\"a\"], out); release msg", record(), "failed call: the receiver");
            // The receiver's release fails: thrown after the list was given back.
            answer(0, null, 0, part, 1);
            failRelease("msg");
            check(throwsVexo(() -> msg.getOrderedParts(new String[] {"a"})), "a failing release throws");
            expect("WSDLMessage.GetOrderedParts([\"a\"], out); release part; release msg (fails)", record(),
                    "failed receiver release");
            reset();
        });

        // Registering a serializer: string, QName and serializer converted in Java order;
        // released receiver first on success, the arguments first on a failure.
        run("extension registry orders", () -> {
            ExtensionRegistry reg = (ExtensionRegistry) make("WSDLExtensionRegistry", "reg");
            QName q = (QName) make("QName", "qname");
            ExtensionSerializer ser = (ExtensionSerializer) make("WSDLExtensionSerializer", "ser");
            ExtensibilityElement elem = (ExtensibilityElement) make("WSDLExtensibilityElement", "elem");
            reset();
            record Row(String what, int status, String failing, Body call, String want) {}
            Row[] rows = {
                new Row("register: success", 0, null, () -> reg.registerSerializer("t", q, ser),
                        "WSDLExtensionRegistry.RegisterSerializer(\"t\", qname, ser); release reg; release qname; "
                                + "release ser"),
                new Row("register: the call fails", -1, null, () -> reg.registerSerializer("t", q, ser),
                        "WSDLExtensionRegistry.RegisterSerializer(\"t\", qname, ser); release qname; release ser; "
                                + "release reg"),
                new Row("register: the receiver's release fails", 0, "reg",
                        () -> reg.registerSerializer("t", q, ser),
                        "WSDLExtensionRegistry.RegisterSerializer(\"t\", qname, ser); release reg (fails); "
                                + "release qname; release ser"),
                new Row("register: the QName's release fails", 0, "qname",
                        () -> reg.registerSerializer("t", q, ser),
                        "WSDLExtensionRegistry.RegisterSerializer(\"t\", qname, ser); release reg; "
                                + "release qname (fails); release ser"),
                new Row("register: the QName's conversion fails", 0, null,
                        () -> reg.registerSerializer("t", new BothFamilies(), ser), "release reg"),
                new Row("query: success", 0, null, () -> kept(reg.querySerializer("t", q)),
                        "WSDLExtensionRegistry.QuerySerializer(\"t\", qname, out); release ser; release reg; "
                                + "release qname"),
                new Row("query: the result's release fails", 0, "ser", () -> kept(reg.querySerializer("t", q)),
                        "WSDLExtensionRegistry.QuerySerializer(\"t\", qname, out); release ser (fails); "
                                + "release qname; release reg"),
                new Row("query: the call fails", -1, null, () -> kept(reg.querySerializer("t", q)),
                        "WSDLExtensionRegistry.QuerySerializer(\"t\", qname, out); release qname; release reg"),
            };
            for (Row r : rows) {
                reset();
                answer(r.status, null, 0, ser, -1);
                failRelease(r.failing);
                boolean threw = throwsVexo(r.call);
                check(threw == (r.status != 0 || r.failing != null || r.what.contains("conversion")),
                        r.what + ": thrown " + threw);
                failRelease(null);
                expect(r.want, record(), r.what);
            }
            reset();
            check(elem != null, "an extensibility element");
        });

        // The deserializer's five and the serializer's six arguments in Java order, and their
        // releases on success and on failure.
        run("serializer orders", () -> {
            ExtensionSerializer ser = (ExtensionSerializer) make("WSDLExtensionSerializer", "ser");
            ExtensionDeserializer des = (ExtensionDeserializer) make("WSDLExtensionDeserializer", "des");
            QName q = (QName) make("QName", "qname");
            ExtensibilityElement elem = (ExtensibilityElement) make("WSDLExtensibilityElement", "elem");
            Definition def = (Definition) make("WSDLDefinition", "def");
            ExtensionRegistry reg = (ExtensionRegistry) make("WSDLExtensionRegistry", "reg");
            VQSObject pool = (VQSObject) make("WSDLTypes", "pool");
            // The element a deserializer reads is a DOM element, which no stand-in class
            // implements: the calls pass none, and the orders hold for the other arguments.
            com.Tamberly.dom.Element element = null;
            record Row(String what, int status, String failing, Body call, String want) {}
            String marshall = "WSDLExtensionSerializer.Marshall(\"t\", qname, elem, pool, def, reg)";
            String unmarshall = "WSDLExtensionDeserializer.Unmarshall(\"t\", qname, null, def, reg, out)";
            Row[] rows = {
                new Row("marshall: success", 0, null,
                        () -> ser.marshall("t", q, elem, (com.Tamberly.io.DataPool) null, def, reg),
                        "WSDLExtensionSerializer.Marshall(\"t\", qname, elem, null, def, reg); release ser; "
                                + "release qname; release elem; release def; release reg"),
                new Row("marshall: the call fails", -1, null,
                        () -> ser.marshall("t", q, elem, (com.Tamberly.io.DataPool) null, def, reg),
                        "WSDLExtensionSerializer.Marshall(\"t\", qname, elem, null, def, reg); release qname; "
                                + "release elem; release def; release reg; release ser"),
                new Row("marshall: the element's release fails", 0, "elem",
                        () -> ser.marshall("t", q, elem, (com.Tamberly.io.DataPool) null, def, reg),
                        "WSDLExtensionSerializer.Marshall(\"t\", qname, elem, null, def, reg); release ser; "
                                + "release qname; release elem (fails); release def; release reg"),
                new Row("unmarshall: success", 0, null, () -> kept(des.unmarshall("t", q, element, def, reg)),
                        unmarshall + "; release elem; release des; release qname; release def; "
                                + "release reg"),
                new Row("unmarshall: the call fails", -1, null, () -> kept(des.unmarshall("t", q, element, def, reg)),
                        unmarshall + "; release qname; release def; release reg; release des"),
                new Row("unmarshall: the result's release fails", 0, "elem",
                        () -> kept(des.unmarshall("t", q, element, def, reg)),
                        unmarshall + "; release elem (fails); release qname; release def; "
                                + "release reg; release des"),
                new Row("unmarshall: the receiver's release fails", 0, "des",
                        () -> kept(des.unmarshall("t", q, element, def, reg)),
                        unmarshall + "; release elem; release des (fails); release qname; "
                                + "release def; release reg"),
            };
            check(pool != null && marshall.length() > 0, "the stand-ins");
            for (Row r : rows) {
                reset();
                answer(r.status, null, 0, elem, -1);
                failRelease(r.failing);
                boolean threw = throwsVexo(r.call);
                check(threw == (r.status != 0 || r.failing != null), r.what + ": thrown " + threw);
                failRelease(null);
                expect(r.want, record(), r.what);
            }
            reset();
        });

        // A binding's natives, path by path: three strings in and an operation out (every
        // failing step of the operation's look-up), object arguments, object results and
        // booleans. Strings are freed without a record; the releases show the order.
        run("binding clean-up", () -> {
            Binding b = (Binding) make("WSDLBinding", "binding");
            BindingOperation op = (BindingOperation) make("WSDLBindingOperation", "op");
            PortType pt = (PortType) make("WSDLPortType", "pt");
            QName q = (QName) make("QName", "q");
            String look = "WSDLBinding.GetBindingOperation(\"a\", \"b\", \"c\", out)";
            paths("getBindingOperation", new Case[] {
                new Case("success", 0, op, null, false, () -> kept(b.getBindingOperation("a", "b", "c")),
                        look + "; release op; release binding"),
                new Case("three null strings, no operation", 0, null, null, false,
                        () -> check(b.getBindingOperation(null, null, null) == null, "no operation: null"),
                        "WSDLBinding.GetBindingOperation(null, null, null, out); release binding"),
                new Case("the second string does not convert", 0, op, null, true,
                        () -> b.getBindingOperation("a", "b\u0000", "c"), "release binding"),
                new Case("step 4, the C function fails", -1, op, null, true,
                        () -> b.getBindingOperation("a", "b", "c"), look + "; release binding"),
                new Case("step 6, the operation's release fails", 0, op, "op", true,
                        () -> b.getBindingOperation("a", "b", "c"), look + "; release op (fails); release binding"),
                new Case("step 7, the receiver's release fails", 0, op, "binding", true,
                        () -> b.getBindingOperation("a", "b", "c"), look + "; release op; release binding (fails)"),
            });
            paths("setPortType", new Case[] {
                new Case("success", 0, null, null, false, () -> b.setPortType(pt),
                        "WSDLBinding.SetPortType(pt); release binding; release pt"),
                new Case("the slot fails", -1, null, null, true, () -> b.setPortType(pt),
                        "WSDLBinding.SetPortType(pt); release pt; release binding"),
                new Case("the argument does not convert", 0, null, null, true,
                        () -> b.setPortType(new BothPortTypes()), "release binding"),
                new Case("the receiver's release fails", 0, null, "binding", true, () -> b.setPortType(pt),
                        "WSDLBinding.SetPortType(pt); release binding (fails); release pt"),
                new Case("a null argument", 0, null, null, false, () -> b.setPortType(null),
                        "WSDLBinding.SetPortType(null); release binding"),
            });
            paths("getQName", new Case[] {
                new Case("success", 0, q, null, false, () -> kept(b.getQName()),
                        "WSDLBinding.GetQName(out); release q; release binding"),
                new Case("no name: null", 0, null, null, false,
                        () -> check(b.getQName() == null, "no name: null"), "WSDLBinding.GetQName(out); release binding"),
            });
            paths("undefined mark", new Case[] {
                new Case("true goes in as 0", 0, null, null, false, () -> b.setUndefined(true),
                        "WSDLBinding.SetUndefined(00000000); release binding"),
                new Case("false goes in as -1", 0, null, null, false, () -> b.setUndefined(false),
                        "WSDLBinding.SetUndefined(ffffffff); release binding"),
            });
            for (long bits : new long[] {0, 1, 0xffffffffL}) {
                reset();
                answer(0, null, bits, null, -1);
                check(b.isUndefined() == (bits == 0), "isUndefined of " + bits);
            }
            reset();
            check(b.getBindingOperations() == null, "a null list gives null");
            reset();
        });

        // A binding operation's fault by name: one string in, a fault out, every failing step.
        run("binding operation clean-up", () -> {
            BindingOperation bop = (BindingOperation) make("WSDLBindingOperation", "bop");
            BindingFault fault = (BindingFault) make("WSDLBindingFault", "fault");
            String look = "WSDLBindingOperation.GetBindingFault(\"f\", out)";
            paths("getBindingFault", new Case[] {
                new Case("success", 0, fault, null, false, () -> kept(bop.getBindingFault("f")),
                        look + "; release fault; release bop"),
                new Case("a null name, no fault", 0, null, null, false,
                        () -> check(bop.getBindingFault(null) == null, "no fault: null"),
                        "WSDLBindingOperation.GetBindingFault(null, out); release bop"),
                new Case("the name does not convert", 0, fault, null, true,
                        () -> bop.getBindingFault("f\u0000"), "release bop"),
                new Case("step 4, the C function fails", -1, fault, null, true,
                        () -> bop.getBindingFault("f"), look + "; release bop"),
                new Case("step 6, the fault's release fails", 0, fault, "fault", true,
                        () -> bop.getBindingFault("f"), look + "; release fault (fails); release bop"),
                new Case("step 7, the receiver's release fails", 0, fault, "bop", true,
                        () -> bop.getBindingFault("f"), look + "; release fault; release bop (fails)"),
            });
            paths("getBindingFaults", new Case[] {
                new Case("no dictionary: null, never an array", 0, null, null, false,
                        () -> check(bop.getBindingFaults() == null, "null dictionary"),
                        "WSDLBindingOperation.GetBindingFaults(out); release bop"),
            });
        });

        // The service factory: the object arguments go back before the strings, on success
        // (after the service and the factory) and after a failure (before the factory).
        run("service factory orders", () -> {
            WSIFServiceFactory sf = (WSIFServiceFactory) make("WSIFServiceFactory", "factory");
            Definition def = (Definition) make("WSDLDefinition", "def");
            Service ws = (Service) make("WSDLService", "wsvc");
            PortType pt = (PortType) make("WSDLPortType", "pt");
            Object svc = make("WSIFService", "svc");
            String three = "WSIFServiceFactory.GetServiceFromDefAndServiceAndPortType(def, wsvc, pt, out)";
            String named = "WSIFServiceFactory.GetServiceFromDefAndServiceNameAndPortTypeName(def, \"a\", null, \"c\", "
                    + "\"d\", out)";
            paths("getService", new Case[] {
                new Case("five null strings", 0, svc, null, false,
                        () -> kept(sf.getService(null, null, null, null, null)),
                        "WSIFServiceFactory.GetService(null, null, null, null, null, out); release svc; release factory"),
                new Case("the third string does not convert", 0, svc, null, true,
                        () -> sf.getService("a", "b", "c\u0000", "d", "e"), "release factory"),
                new Case("success, no service", 0, null, null, false,
                        () -> check(sf.getService("a", "b", "c", "d", "e") == null, "no service: null"),
                        "WSIFServiceFactory.GetService(\"a\", \"b\", \"c\", \"d\", \"e\", out); release factory"),
            });
            paths("getServiceFromDefAndServiceAndPortType", new Case[] {
                new Case("success", 0, svc, null, false,
                        () -> kept(sf.getServiceFromDefAndServiceAndPortType(def, ws, pt)),
                        three + "; release svc; release factory; release def; release wsvc; release pt"),
                new Case("the port type does not convert", 0, svc, null, true,
                        () -> sf.getServiceFromDefAndServiceAndPortType(def, ws, new BothPortTypes()),
                        "release def; release wsvc; release factory"),
                new Case("the factory fails", -1, svc, null, true,
                        () -> sf.getServiceFromDefAndServiceAndPortType(def, ws, pt),
                        three + "; release def; release wsvc; release pt; release factory"),
                new Case("the service's release fails", 0, svc, "svc", true,
                        () -> sf.getServiceFromDefAndServiceAndPortType(def, ws, pt),
                        three + "; release svc (fails); release def; release wsvc; release pt; release factory"),
                new Case("null objects reach the factory", 0, null, null, false,
                        () -> sf.getServiceFromDefAndServiceAndPortType(null, null, null),
                        "WSIFServiceFactory.GetServiceFromDefAndServiceAndPortType(null, null, null, out); "
                                + "release factory"),
            });
            paths("getServiceFromDefAndServiceNameAndPortTypeName", new Case[] {
                new Case("success", 0, svc, null, false,
                        () -> kept(sf.getServiceFromDefAndServiceNameAndPortTypeName(def, "a", null, "c", "d")),
                        named + "; release svc; release factory; release def"),
                new Case("the definition's release fails", 0, svc, "def", true,
                        () -> sf.getServiceFromDefAndServiceNameAndPortTypeName(def, "a", null, "c", "d"),
                        named + "; release svc; release factory; release def (fails)"),
            });
            paths("cachingOn", new Case[] {
                new Case("true goes in as 0", 0, null, null, false, () -> sf.cachingOn(true),
                        "WSIFServiceFactory.CachingOn(00000000); release factory"),
                new Case("false goes in as -1", 0, null, null, false, () -> sf.cachingOn(false),
                        "WSIFServiceFactory.CachingOn(ffffffff); release factory"),
            });
        });

        // The reader: the argument object goes back last on success (after the definition,
        // the reader and the strings) and after the strings on a failure.
        run("reader orders", () -> {
            WSDLReader reader = (WSDLReader) make("WSDLReader", "reader");
            InputSource src = (InputSource) make("SAXInputSource", "src");
            WSDLLocator loc = (WSDLLocator) make("WSDLLocator", "loc");
            ExtensionRegistry reg = (ExtensionRegistry) make("WSDLExtensionRegistry", "reg");
            Definition def = (Definition) make("WSDLDefinition", "def");
            String fromSource = "WSDLReader.ReadWSDLFromInputSource(\"u\", src, out)";
            paths("readWSDLFromInputSource", new Case[] {
                new Case("success", 0, def, null, false, () -> kept(reader.readWSDLFromInputSource("u", src)),
                        fromSource + "; release def; release reader; release src"),
                new Case("the reader fails", -1, def, null, true, () -> reader.readWSDLFromInputSource("u", src),
                        fromSource + "; release src; release reader"),
                new Case("the source's release fails: the definition is not handed out", 0, def, "src", true,
                        () -> reader.readWSDLFromInputSource("u", src),
                        fromSource + "; release def; release reader; release src (fails)"),
                new Case("the source does not convert", 0, def, null, true,
                        () -> reader.readWSDLFromInputSource("u", new BothSources()), "release reader"),
                new Case("the string does not convert", 0, def, null, true,
                        () -> reader.readWSDLFromInputSource("u\u0000", src), "release reader"),
            });
            paths("readWSDLFromLocator, setExtensionRegistry", new Case[] {
                new Case("the locator last", 0, def, null, false, () -> kept(reader.readWSDLFromLocator(loc)),
                        "WSDLReader.ReadWSDLFromLocator(loc, out); release def; release reader; release loc"),
                new Case("the registry after the reader", 0, null, null, false,
                        () -> reader.setExtensionRegistry(reg),
                        "WSDLReader.SetExtensionRegistry(reg); release reader; release reg"),
            });
            paths("readWSDLWithContext", new Case[] {
                new Case("both strings in their order", 0, null, null, false,
                        () -> reader.readWSDLWithContext("first", "second"),
                        "WSDLReader.ReadWSDLWithContext(\"first\", \"second\", out); release reader"),
                new Case("the second string does not convert", 0, null, null, true,
                        () -> reader.readWSDLWithContext("first", "x\u0000"), "release reader"),
            });
            paths("features", new Case[] {
                new Case("true goes in as 0", 0, null, null, false, () -> reader.setFeature("f", true),
                        "WSDLReader.SetFeature(\"f\", 00000000); release reader"),
                new Case("false goes in as -1", 0, null, null, false, () -> reader.setFeature("f", false),
                        "WSDLReader.SetFeature(\"f\", ffffffff); release reader"),
            });
            for (long bits : new long[] {0, 1, 0xffffffffL}) {
                reset();
                answer(0, null, bits, null, -1);
                check(reader.getFeature("f") == (bits == 0), "getFeature of " + bits);
            }
            reset();
            answer(-1, null, 0, null, -1);
            boolean[] got = {true};
            check(throwsVexo(() -> got[0] = reader.getFeature("f")) && got[0], "a failing getFeature throws");
            reset();
        });

        // A proxy of both package families at once is refused before anything is called.
        run("both families", () -> {
            BindingFault fault = new BothFaults();
            reset();
            check(throwsVexo(() -> fault.setName("x")), "a receiver of both families is refused");
            expect("", record(), "nothing is called or released");
        });

        // A Java response handler, handed to a C operation, is called back when it completes.
        run("response handler", () -> {
            Handler h = new Handler();
            WSIFMessage out = (WSIFMessage) make("WSIFMessage", "out");
            int st = complete(h, out, null);
            check(st == 0, "the handler answers success: " + st);
            expect("[message null]", h.calls.toString(), "the handler saw the output message");
            reset();
        });

        // The location names of the web-service natives: the count in the ids' range
        // (the whole set's count is checked once every family is in).
        run("location ids", () -> {
            long count = 0;
            for (String line : Files.readAllLines(Path.of(args[3]))) {
                int id = Integer.parseInt(line.substring(0, line.indexOf('\t')));
                if (id >= 200110 && id <= 240213) {
                    ++count;
                }
            }
            System.out.println("JNI location names in 200110-240213: " + count);
            check(count > 0, "the range holds the natives' names");
            // Each native's id is named by its export in the English bundle, second blocks too.
            LocalizationManager lm = (LocalizationManager) ((com.Tamberly.vqx.VQX) VOD.getGlobalVQX()).lookupInterface(
                    "com.vexo.i18n.LocalizationManager", 0x01000300, 0, null, null);
            String[][] names = {
                {"224910", "Java_com_Tamberly_wsdl_BindingFaultNativeGenProxy_setName"},
                {"225397", "Java_com_Tamberly_wsdl_DefinitionNativeGenProxy_removeService"},
                {"227401", "Java_com_Tamberly_wsdl_DefinitionNativeGenProxy_getServices"},
                {"226513", "Java_com_Tamberly_wsdl_OperationTypeNativeGenProxy_getOne_1Way"},
                {"227797", "Java_com_Tamberly_wsif_WSIFMessageNativeGenProxy_setUnsignedLongPart"},
                {"230501", "Java_com_Tamberly_wsif_WSIFMessageNativeGenProxy_setLongLongPart"},
                {"224010", "Java_com_Tamberly_xml_namespace_QNameNativeGenProxy_init"},
                {"224222", "Java_com_Tamberly_xml_sax_InputSourceNativeGenProxy_setDataPool"},
            };
            for (String[] n : names) {
                String got = lm.getString("en", Integer.parseInt(n[0]));
                expect(n[1], got, "the name of " + n[0]);
            }
        });

        Tally.finish();
    }

    /** A binding fault proxy that is also of the older family. */
    static final class BothFaults extends WSDLBindingFaultNativeProxy implements com.vexo.VQSObject {}

    /** A port type proxy that is also of the older family. */
    static final class BothPortTypes extends WSDLPortTypeNativeProxy implements com.vexo.VQSObject {}

    /** An input source proxy that is also of the older family. */
    static final class BothSources extends SAXInputSourceNativeProxy implements com.vexo.VQSObject {}
}
