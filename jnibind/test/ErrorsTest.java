import com.Tamberly.GenericInterface;
import com.Tamberly.IntHolder;
import com.Tamberly.ShortListHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VOD;
import com.Tamberly.VQSUserDataHolder;
import com.Tamberly.error.VEXOException;
import com.Tamberly.error.VQSError;
import com.Tamberly.error.VQSErrorManager;
import com.Tamberly.error.VQSErrorSystem;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.FunctionCall;
import com.Tamberly.xfdl.FunctionCallManager;
import com.Tamberly.xfdl.XFDL;

import java.util.ArrayList;
import java.util.List;

/**
 * Errors handled in code, through the public interfaces alone (no cast to a generated class): the records a
 * VEXOException carries (message number, kind, cause, text, location) read from its error system; a failed
 * write's reason; the display turned off for every thread; a Java exception that crosses C and comes back
 * carries its message once. Prints "N passed, N failed"; the test fails
 * on "FAILED" or on the marker of the failures read while the display is off reaching the output.
 */
public final class ErrorsTest {
    /** A form of one field, PAGE1.F, whose value is "v". */
    static final String ONE_FIELD = "<?xml version=\"1.0\"?><XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\""
            + " version=\"6.5\"><globalpage sid=\"global\"><global sid=\"global\"/></globalpage>"
            + "<page sid=\"PAGE1\"><global sid=\"global\"/><field sid=\"F\"><value>v</value></field></page>"
            + "</XFDL>";

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    /** The records of a failure, through VQSErrorSystem and VQSError. */
    static List<VQSError> records(VEXOException e) throws VEXOException {
        VQSErrorSystem system = e.getErrorSystem();
        check(system != null, "the exception carries an error system");
        List<VQSError> out = new ArrayList<>();
        if (system == null) return out;
        VQSError[] list = system.getErrorList();
        check(list != null && list.length > 0, "the error system holds records");
        if (list != null) for (VQSError r : list) out.add(r);
        check(system.isError(), "the error system is in error");
        return out;
    }

    /** The texts of a failure's records, each record's own text and location. */
    static String texts(List<VQSError> records) throws VEXOException {
        StringBuilder b = new StringBuilder();
        for (VQSError r : records) b.append(r.getErrorString()).append('\n');
        return b.toString();
    }

    /** The records every error system of the manager holds. */
    static int recordsHeld(VQSErrorManager errors) throws VEXOException {
        int n = 0;
        for (VQSErrorSystem s : errors.getErrorSystemList()) {
            VQSError[] list = s.getErrorList();
            if (list != null) n += list.length;
        }
        return n;
    }

    static int occurrences(String text, String of) {
        int n = 0;
        for (int at = text.indexOf(of); at >= 0; at = text.indexOf(of, at + of.length())) ++n;
        return n;
    }

    /** A function package whose help fails with a Java exception (its evaluation is not used). */
    static final class Failing implements FunctionCall, GenericInterface {
        @Override public VQX getVQX() { return null; }
        @Override public void registerListener(com.Tamberly.vqx.VQXListener listener, int eventType, int order) {}
        @Override public void deregisterListener(com.Tamberly.vqx.VQXListener listener, int eventType) {}
        @Override public void notifyListeners(com.Tamberly.vqx.VQXEvent event) {}
        @Override public boolean isListener(int eventType) { return false; }

        @Override
        public short evaluate(String packageName, String functionName, int functionId, long instanceKey,
                short command, FormNodeP form, FormNodeP referenceNode, VQSUserDataHolder functionData,
                VQSUserDataHolder instanceData, FormNodeP[] arguments, FormNodeP result) {
            return 0;
        }

        @Override
        public short help(String packageName, String functionName, int functionId,
                VQSUserDataHolder functionData, StringHolder shortDescription, StringHolder description,
                StringHolder example, StringListHolder paramNames, StringListHolder paramDescriptions,
                ShortListHolder paramKinds, StringHolder resultDescription) throws VEXOException {
            throw new VEXOException("the help of jfail.none is not written");
        }
    }

    public static void main(String[] args) throws Exception {
        VOD.initialize("tb_jnibind_errors", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        VQSErrorManager errors = (VQSErrorManager) registry.lookupInterface(
                "com.vexo.error.VQSErrorManager", 0x01000300, 0, null, null);
        check(xfdl != null && errors != null, "the XFDL library and the error manager");
        final String scratch = args[0];

        // A read of a missing file: the records name the file, with their kinds, messages and locations.
        final String missing = scratch + "/no-such-form.xfdl";
        try {
            xfdl.readForm(missing, 0);
            check(false, "a missing form is read");
        } catch (VEXOException e) {
            List<VQSError> records = records(e);
            check(texts(records).contains(missing), "a record names the missing file: " + texts(records));
            boolean anew = false, passedOn = false, located = false;
            for (VQSError r : records) {
                anew |= r.getErrorType() == 8 && r.getErrorMessage() != 0;
                passedOn |= r.getErrorType() == 32;
                String where = r.getErrorLocationString();
                located |= where != null && where.contains("readForm");
            }
            check(anew, "a record of a new error with its message number");
            check(passedOn, "a record of an error passed on");
            check(located, "the native's record is located at readForm");
            VQSError highest = e.getErrorSystem().getHighestTypeError();
            check(highest != null && highest.getErrorMessageString() != null, "the highest record and its message");
            check(e.getErrorSystem().getErrorStack().contains(missing), "the error stack as text");
        }

        // A write that cannot create its file: the records name the file and give the reason
        // (the system's error number).
        FormNodeP form = xfdl.readFormFromString(ONE_FIELD, 0);
        final String unwritable = scratch + "/no-such-folder/out.xfdl";
        try {
            form.writeForm(unwritable, null, 0);
            check(false, "a form is written into a missing folder");
        } catch (VEXOException e) {
            boolean reason = false;
            for (VQSError r : records(e)) reason |= r.getErrorCode() == 2; // ENOENT
            check(reason, "a record carries the reason, no such file or folder");
            check(e.getErrorSystem().getErrorStack().contains(unwritable), "the records name the file");
        }
        form.destroy();

        // A Java exception that crosses C and comes back: its message is in the records once.
        FunctionCallManager calls = (FunctionCallManager) registry.lookupInterface(
                "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
        Failing failing = new Failing();
        registry.registerInterface(failing, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                null, calls.getDefaultListener());
        calls.registerFunctionCall(failing, "jfail", "none", 1, 0, "", 0x01000300, "Fails");
        try {
            calls.getFunctionCallHelp("jfail", "none", new IntHolder(), new IntHolder(), new StringHolder(), null,
                    null, null, null, null, null, null);
            check(false, "the failing help succeeds");
        } catch (VEXOException e) {
            String all = texts(records(e));
            check(occurrences(all, "the help of jfail.none is not written") == 1,
                    "the Java exception's message is in the records once: " + all);
        }

        // Refused arguments: the exception carries the refusal (a new error: message 107, or the message of what
        // the argument fails to be), and its text and the exception's message say which argument and why.
        interface Refused {
            void call() throws VEXOException;
        }
        Failing gone = new Failing();
        registry.registerInterface(gone, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0, null,
                null);
        registry.deregisterInterface(gone);
        FormNodeP target = xfdl.readFormFromString(ONE_FIELD, 0);
        FormNodeP field = target.dereference("PAGE1.F.value", (short) 0, 0x10000);
        final Object[][] refusals = {
            {"a null implementation", (Refused) () -> calls.registerFunctionCall(null, "jrefused", "f", 1, 0, "",
                    0x01000300, "Refused"), "FCMRegisterFunctionCall: the implementation (its first argument) is null"},
            {"a null package", (Refused) () -> calls.registerFunctionCall(failing, null, "f", 1, 0, "", 0x01000300,
                    "Refused"), "FCMRegisterFunctionCall: the package name (its second argument) is null"},
            {"a null function", (Refused) () -> calls.registerFunctionCall(failing, "jrefused", null, 1, 0, "",
                    0x01000300, "Refused"), "FCMRegisterFunctionCall: the function name (its third argument) is null"},
            {"version 0", (Refused) () -> calls.registerFunctionCall(failing, "jrefused", "f", 1, 0, "", 0,
                    "Refused"), "FCMRegisterFunctionCall: the version (its seventh argument) is 0"},
            {"an object registered twice", (Refused) () -> registry.registerInterface(failing,
                    "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0, null,
                    calls.getDefaultListener()),
                    "VQXRegisterInterface: the object (its second argument) is registered already"},
            {"a registration of no object", (Refused) () -> registry.registerInterface(null, "jrefused.Thing",
                    0x01000300, 0x01000300, 0x01000300, 0, null, null),
                    "VQXRegisterInterface: the object (its second argument) is null"},
            {"a registration under no name", (Refused) () -> registry.registerInterface(new Failing(), null,
                    0x01000300, 0x01000300, 0x01000300, 0, null, null),
                    "VQXRegisterInterface: the interface name (its third argument) is null"},
            {"a registration of version 0", (Refused) () -> registry.registerInterface(new Failing(),
                    "jrefused.Thing", 0, 0x01000300, 0x01000300, 0, null, null),
                    "VQXRegisterInterface: the version (its fourth argument) is 0"},
            {"a registration of lowest version 0", (Refused) () -> registry.registerInterface(new Failing(),
                    "jrefused.Thing", 0x01000300, 0, 0x01000300, 0, null, null),
                    "VQXRegisterInterface: the lowest version (its fifth argument) is 0"},
            {"an object deregistered already", (Refused) () -> registry.deregisterInterface(gone),
                    "VQXDeregisterInterface: the object (its second argument) is not registered", 500},
            {"a null reference", (Refused) () -> target.dereference(null, (short) 0, 0x20000),
                    "the reference is null: a reference without text names no node", 12308},
            {"one node and two values", (Refused) () -> xfdl.setLiterals(new FormNodeP[] {field}, new String[] {"a",
                    "b"}), "ZFLSetLiterals: the lists nodes (1) and literals (2) differ in length", 107},
            {"a count past its text", (Refused) () -> xfdl.decodeFromMemory("QUJD", 5, new com.Tamberly.OctetListHolder()),
                    "ZFLDecodeFromMemory: the length (5) is past the end of the text (4 units long)", 107},
            {"a null node in the list", (Refused) () -> xfdl.setLiterals(new FormNodeP[] {null}, new String[] {"x"}),
                    "ZFLSetLiterals: the entry 0 of the nodes (its first argument) is null", 107},
            {"a placed copy without a target", (Refused) () -> field.duplicate(null, (short) 1, "X"),
                    "ZFLDuplicate: the target (its second argument) is null, and the placement 1 puts the copy "
                            + "beside or into it", 107},
        };
        for (Object[] c : refusals) {
            String what = (String) c[0], said = (String) c[2];
            final int message = c.length > 3 ? (Integer) c[3] : 107;
            try {
                ((Refused) c[1]).call();
                check(false, what + " is refused");
            } catch (VEXOException e) {
                String refusal = null;
                for (VQSError r : records(e))
                    if (r.getErrorMessage() == message && r.getErrorType() == 8 && r.getErrorString() != null)
                        refusal = r.getErrorString();
                check(refusal != null && refusal.startsWith(said),
                        what + ": the refusal (" + message + ") says which argument and why: " + refusal);
                check(e.getMessage() != null && e.getMessage().contains(said),
                        what + ": the exception's message says it: " + e.getMessage());
            }
        }

        target.destroy();

        // Characters XML cannot carry, from Java: each crosses into the system unchanged (a lone surrogate is
        // not replaced on the way) and is refused with message 107, its text naming the function, the node and
        // the character; the form is written as it was before the call. So is a reserved prefix or namespace.
        // Read from a file, so that the form is written in its own encoding (UTF-8).
        final java.nio.file.Path charsSource = java.nio.file.Paths.get(scratch, "characters-source.xfdl");
        java.nio.file.Files.write(charsSource, ONE_FIELD.getBytes(java.nio.charset.StandardCharsets.UTF_8));
        FormNodeP chars = xfdl.readForm(charsSource.toString(), 0);
        FormNodeP charsValue = chars.dereference("PAGE1.F.value", (short) 0, 0x10000);
        FormNodeP charsItem = chars.dereference("PAGE1.F", (short) 0, 0x20000);
        final java.nio.file.Path charsFile = java.nio.file.Paths.get(scratch, "characters.xfdl");
        chars.writeForm(charsFile.toString(), null, 0);
        final byte[] charsBefore = java.nio.file.Files.readAllBytes(charsFile);
        final Object[][] characters = {
            {"a lone high surrogate", (Refused) () -> charsValue.setLiteral("a\uD800b"),
                    "ZFLSetLiteral: the text of the element value (PAGE1.F.value): the text holds a lone surrogate "
                            + "U+D800, which XML cannot carry"},
            {"U+FFFF", (Refused) () -> charsValue.setLiteral("a\uFFFFb"),
                    "ZFLSetLiteral: the text of the element value (PAGE1.F.value): the text holds U+FFFF, which XML "
                            + "cannot carry"},
            {"a lone high surrogate at the end of an attribute", (Refused) () -> charsItem.setAttribute(null, "note",
                    "a\uDBFF"), "ZFLSetAttribute: the attribute \"note\" of the element field (PAGE1.F): the text "
                            + "holds a lone surrogate U+DBFF, which XML cannot carry"},
            // A setter that makes the node or changes the compute first refuses before it does, under its own name.
            {"U+FFFE for an option a reference would make", (Refused) () -> chars.setLiteralByRef("PAGE1.F.note",
                    (short) 0, "a\uFFFEb"), "ZFLSetLiteralByRef: the literal (its fourth argument): the text holds "
                            + "U+FFFE, which XML cannot carry"},
            {"U+FFFF with a new compute", (Refused) () -> charsValue.setComputationAndLiteral("1", "a\uFFFFb"),
                    "ZFLSetComputationAndLiteral: the literal (its third argument): the text holds U+FFFF, which XML "
                            + "cannot carry"},
            // The reserved prefixes and namespaces of XML with namespaces.
            {"the prefix xml bound to another namespace", (Refused) () -> charsItem.addNamespace("urn:q", "xml"),
                    "ZFLAddNamespace: the declaration xmlns:xml=\"urn:q\" of the element field (PAGE1.F): it binds "
                            + "the prefix xml, which is bound to http://www.w3.org/XML/1998/namespace alone"},
            {"the prefix xmlns declared", (Refused) () -> charsItem.addNamespace("urn:q", "xmlns"),
                    "ZFLAddNamespace: the declaration xmlns:xmlns=\"urn:q\" of the element field (PAGE1.F): it "
                            + "declares the prefix xmlns"},
            {"the namespace of declarations under another prefix", (Refused) () -> charsItem.addNamespace(
                    "http://www.w3.org/2000/xmlns/", "p"), "ZFLAddNamespace: the declaration xmlns:p=\""
                            + "http://www.w3.org/2000/xmlns/\" of the element field (PAGE1.F): it declares "
                            + "http://www.w3.org/2000/xmlns/"},
            {"the XML namespace under another prefix", (Refused) () -> charsItem.addNamespace(
                    "http://www.w3.org/XML/1998/namespace", "p"), "ZFLAddNamespace: the declaration xmlns:p=\""
                            + "http://www.w3.org/XML/1998/namespace\" of the element field (PAGE1.F): it binds "
                            + "http://www.w3.org/XML/1998/namespace, which is bound to the prefix xml alone"},
        };
        for (Object[] c : characters) {
            String what = (String) c[0], said = (String) c[2];
            try {
                ((Refused) c[1]).call();
                check(false, what + " is refused");
            } catch (VEXOException e) {
                String refusal = null;
                for (VQSError r : records(e))
                    if (r.getErrorMessage() == 107 && r.getErrorType() == 8 && r.getErrorString() != null
                            && r.getErrorString().startsWith(said.substring(0, said.indexOf(':'))))
                        refusal = r.getErrorString();
                check(refusal != null && refusal.startsWith(said),
                        what + ": the refusal (107) names the function, the node and the character: " + refusal);
            }
            chars.writeForm(charsFile.toString(), null, 0);
            byte[] after = java.nio.file.Files.readAllBytes(charsFile);
            check(java.util.Arrays.equals(charsBefore, after),
                    what + ": the form is written as before: " + new String(after, java.nio.charset.StandardCharsets.UTF_8));
        }
        // A pair of surrogates is one character, taken and written.
        charsValue.setLiteral("a\uD83D\uDE00b");
        check("a\uD83D\uDE00b".equals(charsValue.getLiteral()), "a character past U+FFFF is taken whole");
        chars.destroy();

        // The display turned off: no handler, and failures are still thrown and carry their records.
        errors.setDefaultErrorHandler(null);
        final String quiet = scratch + "/display-off-marker.xfdl";
        Thread other = new Thread(() -> {
            try {
                xfdl.readForm(quiet, 0);
            } catch (VEXOException e) {
                try {
                    check(texts(records(e)).contains(quiet), "with the display off the records are carried");
                } catch (VEXOException again) {
                    check(false, "the records read: " + again);
                }
            }
        });
        other.start();
        other.join();

        // Threads that fail once and end, as a server's request threads do: their records and
        // their error systems end with them, so neither the systems nor the records they hold
        // grow with the threads that ended.
        final int systemsBefore = errors.getErrorSystemList().length;
        final int recordsBefore = recordsHeld(errors);
        for (int i = 0; i < 2000; ++i) {
            Thread t = new Thread(() -> {
                try {
                    xfdl.readForm(missing, 0);
                    check(false, "a missing form is read on a thread");
                } catch (VEXOException e) {
                    // Read on the thread, before it ends.
                    if (e.getMessage() == null || !e.getMessage().contains("no-such-form"))
                        check(false, "the thread reads its own failure: " + e.getMessage());
                }
            });
            t.start();
            t.join();
        }
        // A thread's native end follows its join by a moment.
        int systemsAfter = errors.getErrorSystemList().length;
        for (int wait = 0; wait < 100 && systemsAfter > systemsBefore + 1; ++wait) {
            Thread.sleep(10);
            systemsAfter = errors.getErrorSystemList().length;
        }
        check(systemsAfter <= systemsBefore + 1,
                "the error systems of ended threads end with them: " + systemsBefore + " before, " + systemsAfter + " after");
        final int recordsAfter = recordsHeld(errors);
        check(recordsAfter <= recordsBefore + 16,
                "the records of ended threads end with them: " + recordsBefore + " before, " + recordsAfter + " after");
        Tally.finish();
    }
}
