import com.Tamberly.IntHolder;
import com.Tamberly.OctetListHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VOD;
import com.Tamberly.compute.ComputeParameter;
import com.Tamberly.error.VEXOException;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;
import com.Tamberly.zidad.ZidadError;
import com.Tamberly.zidad.ZidadErrorListHolder;
import com.Tamberly.zidad.ZidadManager;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Forms from Java: reading a form from a file and from text, walking and editing its nodes
 * and literals, writing it back (checked by xmllint), the XFDL library's base64 against
 * Python's, compute parameters, form lint, edit-check records and function help. Prints "N passed, N failed" and exits non-zero
 * on a failure. Arguments: libjnibind.so, a scratch folder, libjnilegacy.so, a form with a data model
 * whose instance "leave" is extracted, and the test's library that acts as another user
 * (identity_natives.cpp).
 */
public final class FormsTest {
    interface Body {
        void run() throws Exception;
    }

    /** The effective user and group ids of every thread become `id` (0: root again); 0 or the errno. */
    private static native int actAs(int id);

    /** Sets (null: removes) an environment variable of the C library. */
    private static native void setEnvironment(String name, String value);

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    /** The exception's message (the error stack), or a failed check when nothing was thrown. */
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

    /** The pages, items and options of a form. */
    private static List<FormNodeP> nodesOf(FormNodeP form) throws VEXOException {
        List<FormNodeP> nodes = new ArrayList<>();
        for (FormNodeP p = form.getChildren(); p != null; p = p.getNext()) {
            nodes.add(p);
            for (FormNodeP i = p.getChildren(); i != null; i = i.getNext()) {
                nodes.add(i);
                for (FormNodeP o = i.getChildren(); o != null; o = o.getNext()) nodes.add(o);
            }
        }
        return nodes;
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

    /** Runs a program; its standard output (trimmed), or null when it fails. */
    private static String program(String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        StringBuilder out = new StringBuilder();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            String line;
            while ((line = r.readLine()) != null) out.append(line).append('\n');
        }
        int rc = p.waitFor();
        if (rc != 0) {
            System.out.println(String.join(" ", command) + " exited " + rc + ": " + out);
            return null;
        }
        return out.toString().trim();
    }

    private static String pythonPath;

    /** Python's answers, one line per value (the interpreter itself, found once). */
    private static String python(String script, String... args) throws Exception {
        if (pythonPath == null) pythonPath = program("python3", "-c", "import sys; print(sys.executable)");
        List<String> cmd = new ArrayList<>(List.of(pythonPath, "-c", script));
        cmd.addAll(List.of(args));
        return program(cmd.toArray(new String[0]));
    }

    private static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02x", x & 0xff));
        return s.toString();
    }

    /** Dereference flags: a reference of page, item and option names. */
    static final int REF = 0x10000;
    static final String NS = "http://www.tamberly.example/XFDL/6.5";
    static final String SIGN_FORM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\" version=\"6.5\">"
            + "<globalpage sid=\"global\"><global sid=\"global\"><formid><title>S</title></formid></global></globalpage>"
            + "<page sid=\"PAGE1\"><global sid=\"global\"><label>P</label></global>"
            + "<field sid=\"NAME\"><value>Ada</value></field>"
            + "<button sid=\"SIGN\"><type>signature</type><signature>SIG</signature></button>"
            + "</page></XFDL>";

    static final String FORM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\" version=\"6.5\">\n"
            + "   <globalpage sid=\"global\">\n"
            + "      <global sid=\"global\"><formid><title>Leave</title><serialnumber>L-1</serialnumber>"
            + "<version>1.0</version></formid></global>\n"
            + "   </globalpage>\n"
            + "   <page sid=\"PAGE1\">\n"
            + "      <global sid=\"global\"><label>Page 1</label></global>\n"
            + "      <field sid=\"NAME\"><value>Ada</value></field>\n"
            + "      <field sid=\"A\"><value>2</value></field>\n"
            + "      <field sid=\"B\"><value>3</value></field>\n"
            + "      <field sid=\"TOTAL\"><value xfdl:compute=\"A.value + B.value\"></value></field>\n"
            + "   </page>\n"
            + "</XFDL>\n";

    /** Every node below `node` (depth first, `node` included), walked through the natives. */
    static List<FormNodeP> walk(FormNodeP node) throws VEXOException {
        List<FormNodeP> out = new ArrayList<>();
        List<FormNodeP> stack = new ArrayList<>();
        stack.add(node);
        while (!stack.isEmpty()) {
            FormNodeP n = stack.remove(stack.size() - 1);
            out.add(n);
            List<FormNodeP> kids = new ArrayList<>();
            for (FormNodeP c = n.getChildren(); c != null; c = c.getNext()) kids.add(c);
            for (int i = kids.size() - 1; i >= 0; --i) stack.add(kids.get(i));
        }
        return out;
    }

    /** "type:identifier=literal" of every node, the form's shape and content in one text. */
    static List<String> shape(FormNodeP form) throws VEXOException {
        List<String> out = new ArrayList<>();
        for (FormNodeP n : walk(form)) {
            StringHolder type = new StringHolder();
            StringHolder literal = new StringHolder();
            StringHolder identifier = new StringHolder();
            n.getInfo(type, literal, null, identifier);
            out.add(type.value + ":" + identifier.value + "=" + literal.value);
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        Path scratch = Files.createTempDirectory(Path.of(args[1]), "forms");
        System.load(args[4]);
        VOD.initialize("tb_jnibind_forms", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        // The toolkit's generated natives (allocateObject) on a second proxy of the toolkit's
        // handle: the toolkit's own proxy is the hand-written VOD, which does not declare them.
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        check(xfdl != null, "the XFDL library");

        Path file = scratch.resolve("leave.xfdl");
        Files.writeString(file, FORM, StandardCharsets.UTF_8);

        // A form from a file and the same form from text: the same nodes and literals.
        run("forms read, walked, edited and written", () -> {
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            FormNodeP fromText = xfdl.readFormFromString(FORM, 0);
            check(form != null && fromText != null, "both reads give a form");
            List<String> shape = shape(form);
            check(shape.equals(shape(fromText)), "file and text give the same nodes: " + shape);
            check(shape.contains("field:NAME=null") || shape.stream().anyMatch(s -> s.startsWith("field:NAME")),
                    "the walk meets the field NAME: " + shape);

            FormNodeP name = form.dereference("PAGE1.NAME.value", (short) 0, REF).getParent();
            check(name != null && "NAME".equals(name.getIdentifier()), "dereference finds the item");
            check(name.getParent() != null && "PAGE1".equals(name.getParent().getIdentifier()), "its parent is the page");
            check("Ada".equals(name.getLiteralByRef("value", (short) 0)), "the literal by reference");
            check(name.getLiteralByRef("label", (short) 0) == null, "an option the item lacks reads null");

            // UTF-16 with a surrogate pair (U+1F600) survives both directions unchanged.
            String text = "Ada \uD83D\uDE00 \u00e9\u4e2d";
            name.setLiteralByRef("value", (short) 0, text);
            FormNodeP value = name.dereference("value", (short) 0, REF);
            check(value != null, "the value option");
            String first = value.getLiteral();
            String second = value.getLiteral();
            check(text.equals(first) && text.equals(second), "the kept literal read twice: " + first + " / " + second);

            // Written back: xmllint parses it, and a new read gives the same nodes.
            Path out = scratch.resolve("written.xfdl");
            form.writeForm(out.toString(), null, 0);
            check(program("xmllint", "--noout", out.toString()) != null, "xmllint parses the written form");
            FormNodeP again = xfdl.readForm(out.toString(), 0);
            // The writer may put a node's options in another order: the same nodes, in any order.
            List<String> read = shape(again);
            List<String> before = shape(form);
            read.sort(null);
            before.sort(null);
            check(read.equals(before), "the written form reads back to the same nodes and literals: " + read + " / " + before);
            check(text.equals(again.getLiteralByRef("PAGE1.NAME.value", (short) 0)), "the surrogate pair read back");
            again.destroy();
            fromText.destroy();
            form.destroy();
        });

        // A name the next read would refuse is refused, the item keeps its name, and the form
        // is still written and read back; a good name is written and read back.
        run("names the read refuses", () -> {
            String[][] refused = {{null, "null"}, {"", "empty"}, {"a b", "holds a blank"},
                {"1abc", "begins with \"1\""}, {"x<y", "holds \"<\""}, {"TOTAL", "another item"}};
            Path saved = scratch.resolve("renamed.xfdl");
            for (String[] c : refused) {
                FormNodeP form = xfdl.readForm(file.toString(), 0);
                FormNodeP name = form.dereference("PAGE1.NAME", (short) 0, 0x20000);
                String msg = failure("setIdentifier(" + c[0] + ")", () -> name.setIdentifier(c[0]));
                check(msg.contains("ZFLSetIdentifier: ") && msg.contains(c[1]),
                        "setIdentifier(" + c[0] + ") says why: " + msg);
                check("NAME".equals(name.getIdentifier()), "setIdentifier(" + c[0] + ") leaves the item's name");
                form.writeForm(saved.toString(), null, 0);
                FormNodeP again = xfdl.readForm(saved.toString(), 0);
                check(again != null, "setIdentifier(" + c[0] + "): the saved form reads");
                if (again != null) again.destroy();
                form.destroy();
            }
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            form.dereference("PAGE1.NAME", (short) 0, 0x20000).setIdentifier("FULLNAME");
            form.writeForm(saved.toString(), null, 0);
            FormNodeP again = xfdl.readForm(saved.toString(), 0);
            check(again.dereference("PAGE1.FULLNAME", (short) 0, 0x20000) != null, "a good name is read back");
            again.destroy();
            form.destroy();
        });

        // The writers of a user's file from Java, over files that are no plain new file: a
        // file with a "user." attribute keeps it, its owner and its mode; a FIFO with a reader
        // and /dev/null are written into as a stream (the reader gets what the writer writes
        // into a plain file) and stay what they were; a folder is refused by name and kind.
        // `doors` holds every Java method that writes a user's file (scripts/check_file_writes.py
        // finds them in the sources and fails without a row). updateFiles writes back the
        // file a configuration read and follows: it meets the file with an attribute only,
        // which holds a setting, and writes the program's own configuration file into
        // TAMBERLY_APPDATA_DIR, which the test's run sets to a folder of its own.
        run("writers over attributes, FIFOs, devices and folders", () -> {
            check(System.getenv("TAMBERLY_APPDATA_DIR") != null,
                    "TAMBERLY_APPDATA_DIR names the folder of the program's own configuration (the test's run sets it)");
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            Path input = scratch.resolve("coded-input.bin");
            Files.write(input, "bytes to code".getBytes(StandardCharsets.UTF_8));
            Path coded = scratch.resolve("coded-input.b64");
            xfdl.encodeFromFile(input.toString(), coded.toString());
            FormNodeP enclosure = form.dereference("PAGE1", (short) 0, 0x60000)
                    .encloseFile(input.toString(), "application/octet-stream", null, "ENCLOSED");
            FormNodeP withData = xfdl.readForm(args[3], 0);
            final String followed = "saved=the saved form\n";
            String[] doors = {"writeForm", "writeDocument", "encodeFromFile", "decodeFromFile", "extractFile",
                "extractInstance", "updateFiles"};
            for (String door : doors) {
                java.util.function.Function<Path, Body> to = target -> () -> {
                    switch (door) {
                    case "writeForm": form.writeForm(target.toString(), null, 0); break;
                    case "writeDocument": form.writeDocument(target.toString(), null, 0, null, new StringHolder()); break;
                    case "encodeFromFile": xfdl.encodeFromFile(input.toString(), target.toString()); break;
                    case "decodeFromFile": xfdl.decodeFromFile(coded.toString(), target.toString()); break;
                    case "extractFile": enclosure.extractFile(target.toString()); break;
                    case "extractInstance":
                        withData.extractInstance("leave", null, null, target.toString(), 0, null, null, null);
                        break;
                    default: {
                        com.Tamberly.util.Config config =
                                (com.Tamberly.util.Config) vod.allocateObject("com.vexo.util.Config", 0x01000300, -1, 0);
                        config.loadFile(target.toString(), true);
                        config.set("saved", "written back");
                        config.updateFiles();
                        break;
                    }
                    }
                };
                final boolean writesBack = door.equals("updateFiles");
                Path plain = scratch.resolve("plain-" + door);
                if (writesBack) Files.writeString(plain, followed, StandardCharsets.UTF_8);
                to.apply(plain).run();
                byte[] written = Files.readAllBytes(plain);
                check(written.length > 0, door + " writes a plain file");

                Path kept = scratch.resolve("kept-" + door);
                Files.writeString(kept, followed, StandardCharsets.UTF_8);
                Files.setPosixFilePermissions(kept, java.nio.file.attribute.PosixFilePermissions.fromString("rw-r-----"));
                java.nio.file.attribute.UserDefinedFileAttributeView view =
                        Files.getFileAttributeView(kept, java.nio.file.attribute.UserDefinedFileAttributeView.class);
                view.write("x", java.nio.ByteBuffer.wrap("1".getBytes(StandardCharsets.UTF_8)));
                to.apply(kept).run();
                check(java.util.Arrays.equals(Files.readAllBytes(kept), written), door + " writes the file with an attribute");
                check(view.list().contains("x"), door + " keeps the file's user.x attribute: " + view.list());
                check("rw-r-----".equals(java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(kept))),
                        door + " keeps the file's mode");
                if (writesBack) continue; // it writes back a regular file it read, no other

                Path fifo = scratch.resolve("fifo-" + door);
                check(program("mkfifo", fifo.toString()) != null, "mkfifo " + fifo);
                java.io.ByteArrayOutputStream got = new java.io.ByteArrayOutputStream();
                Thread reader = new Thread(() -> {
                    try (java.io.InputStream in = Files.newInputStream(fifo)) {
                        in.transferTo(got);
                    } catch (java.io.IOException e) {
                        check(false, "the FIFO's reader: " + e);
                    }
                });
                reader.setDaemon(true); // a refused write leaves it waiting for a writer
                reader.start();
                to.apply(fifo).run();
                reader.join(60000);
                check(java.util.Arrays.equals(got.toByteArray(), written), door + " writes into a FIFO its reader reads");
                check(Files.isRegularFile(fifo, java.nio.file.LinkOption.NOFOLLOW_LINKS) == false
                        && Files.exists(fifo, java.nio.file.LinkOption.NOFOLLOW_LINKS), door + " leaves the FIFO a FIFO");

                to.apply(Path.of("/dev/null")).run();
                check(!Files.isRegularFile(Path.of("/dev/null")), door + " leaves /dev/null a device");

                Path folder = scratch.resolve("folder-" + door);
                Files.createDirectory(folder);
                String msg = failure(door + " over a folder", to.apply(folder));
                check(msg.contains(folder + ": it is a folder, not a regular file"), door + " refuses a folder by name: " + msg);
                check(Files.isDirectory(folder), door + " leaves the folder a folder");
            }
            withData.destroy();
            form.destroy();
        });

        // Every Java writer over a file its caller may not write: refused and left as it was
        // (bytes, owner, mode, ACL), whatever its folder allows; a file the caller may write
        // is written and keeps its owner and mode. The file is its owner's, of mode 0444, of
        // mode 0644, or with an ACL (setfacl) that denies writing to its owner and to the
        // other user, whose mode's bits alone would let the other user write; in a folder of
        // the owner's that everyone may write (0777) or nobody but root may (0555); written
        // by its owner, by another user (the JVM acts as each through identity_natives.cpp)
        // and by root, whose rights are root's. The users are numeric ids no account has; the
        // doors are every Java writer (scripts/check_file_writes.py).
        run("writers over a file its caller may not write, as its owner, another user and root", () -> {
            int owner = -1;
            for (int id = 43300; id < 60000 && owner < 0; id++)
                if (program("getent", "passwd", Integer.toString(id)) == null && program("getent", "group", Integer.toString(id)) == null
                        && program("getent", "passwd", Integer.toString(id + 1)) == null
                        && program("getent", "group", Integer.toString(id + 1)) == null)
                    owner = id;
            check(owner > 0, "two unused numeric user and group ids");
            check(program("id", "-u").equals("0"), "the test runs as root, which gives files to other users");
            final int other = owner + 1;
            // What the users read and write lies in a folder of the test's own that they may enter.
            Path base = Files.createTempDirectory("tb_forms_users_");
            Files.setPosixFilePermissions(base, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
            Path input = base.resolve("input.bin");
            Files.write(input, "bytes to code".getBytes(StandardCharsets.UTF_8));
            Path coded = base.resolve("input.b64");
            xfdl.encodeFromFile(input.toString(), coded.toString());
            Path appdata = base.resolve("appdata");
            Files.createDirectory(appdata);
            Files.setPosixFilePermissions(appdata, java.nio.file.attribute.PosixFilePermissions.fromString("rwxrwxrwx"));
            String appdataBefore = System.getenv("TAMBERLY_APPDATA_DIR");
            setEnvironment("TAMBERLY_APPDATA_DIR", appdata.toString());
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            FormNodeP enclosure = form.dereference("PAGE1", (short) 0, 0x60000)
                    .encloseFile(input.toString(), "application/octet-stream", null, "ENCLOSED");
            FormNodeP withData = xfdl.readForm(args[3], 0);
            final String followed = "saved=the saved form\n";
            String[] doors = {"writeForm", "writeDocument", "encodeFromFile", "decodeFromFile", "extractFile",
                "extractInstance", "updateFiles"};
            String[][] kinds = {{"a file of mode 0444", "r--r--r--", ""}, {"a file of mode 0644", "rw-r--r--", ""},
                {"a file whose ACL denies its owner and the other user writing", "r--rw-rw-", "u::r--,u:" + other
                    + ":r--,g::rw-,m::rw-,o::rw-"}};
            // Whether the owner, the other user and root may write each kind.
            boolean[][] writes = {{false, false, true}, {true, false, true}, {false, false, true}};
            String[] callers = {"its owner", "another user", "root"};
            int[] ids = {owner, other, 0};
            try {
                for (String door : doors) {
                    java.util.function.Function<Path, Body> to = target -> () -> {
                        switch (door) {
                        case "writeForm": form.writeForm(target.toString(), null, 0); break;
                        case "writeDocument": form.writeDocument(target.toString(), null, 0, null, new StringHolder()); break;
                        case "encodeFromFile": xfdl.encodeFromFile(input.toString(), target.toString()); break;
                        case "decodeFromFile": xfdl.decodeFromFile(coded.toString(), target.toString()); break;
                        case "extractFile": enclosure.extractFile(target.toString()); break;
                        case "extractInstance":
                            withData.extractInstance("leave", null, null, target.toString(), 0, null, null, null);
                            break;
                        default: {
                            com.Tamberly.util.Config config =
                                    (com.Tamberly.util.Config) vod.allocateObject("com.vexo.util.Config", 0x01000300, -1, 0);
                            config.loadFile(target.toString(), true);
                            config.set("saved", "written back");
                            config.updateFiles();
                            break;
                        }
                        }
                    };
                    Path plain = base.resolve("plain-" + door);
                    Files.writeString(plain, followed, StandardCharsets.UTF_8);
                    to.apply(plain).run();
                    byte[] written = Files.readAllBytes(plain);
                    check(!java.util.Arrays.equals(written, followed.getBytes(StandardCharsets.UTF_8)), door + " writes the file");
                    for (int k = 0; k < kinds.length; k++) {
                        for (String folderMode : new String[] {"rwxrwxrwx", "r-xr-xr-x"}) {
                            for (int c = 0; c < callers.length; c++) {
                                String what = door + ", " + kinds[k][0] + ", in a folder " + folderMode + ", by " + callers[c];
                                Path folder = Files.createTempDirectory(base, "case");
                                Path target = folder.resolve("saved.xfdl");
                                Files.writeString(target, followed, StandardCharsets.UTF_8);
                                check(program("chown", owner + ":" + owner, target.toString(), folder.toString()) != null,
                                        what + ": chown");
                                Files.setPosixFilePermissions(target, java.nio.file.attribute.PosixFilePermissions.fromString(
                                        kinds[k][2].isEmpty() ? kinds[k][1] : "rw-rw-rw-"));
                                if (!kinds[k][2].isEmpty())
                                    check(program("setfacl", "-m", kinds[k][2], target.toString()) != null, what + ": setfacl");
                                Files.setPosixFilePermissions(folder, java.nio.file.attribute.PosixFilePermissions.fromString(folderMode));
                                String aclBefore = program("getfacl", "-cp", target.toString());
                                check(kinds[k][1].equals(java.nio.file.attribute.PosixFilePermissions.toString(
                                        Files.getPosixFilePermissions(target))), what + ": the file's mode before");
                                check(actAs(ids[c]) == 0, what + ": the JVM acts as the caller");
                                String msg = null;
                                try {
                                    to.apply(target).run();
                                } catch (VEXOException e) {
                                    msg = e.getMessage() == null ? "" : e.getMessage();
                                } finally {
                                    check(actAs(0) == 0, what + ": the JVM acts as root again");
                                }
                                byte[] now = Files.readAllBytes(target);
                                if (writes[k][c]) {
                                    check(msg == null, what + ": written: " + msg);
                                    check(java.util.Arrays.equals(now, written), what + ": the file holds the new content");
                                } else {
                                    check(msg != null && msg.contains(target + ": ") && (msg.contains("the file may not be written")
                                            || msg.contains("neither the file nor its folder")), what + ": refused, saying why: " + msg);
                                    check(new String(now, StandardCharsets.UTF_8).equals(followed), what + ": the file is left as it was");
                                }
                                check(kinds[k][1].equals(java.nio.file.attribute.PosixFilePermissions.toString(
                                        Files.getPosixFilePermissions(target))), what + ": the file keeps its mode");
                                check(java.util.Objects.equals(aclBefore, program("getfacl", "-cp", target.toString())),
                                        what + ": the file keeps its owner and ACL");
                                try (var entries = Files.list(folder)) {
                                    check(entries.count() == 1, what + ": nothing new is left beside it");
                                }
                                Files.setPosixFilePermissions(folder, java.nio.file.attribute.PosixFilePermissions.fromString("rwx------"));
                            }
                        }
                    }
                }
            } finally {
                actAs(0);
                setEnvironment("TAMBERLY_APPDATA_DIR", appdataBefore);
                withData.destroy();
                form.destroy();
                program("rm", "-rf", base.toString());
            }
        });

        // Names set through attributes and copies: a name the read refuses is refused where it
        // is set, naming the function, the node and why; a copy without a new name stands, and
        // the write is refused (the file kept) until it is renamed; then the form reads back.
        run("names set through attributes and copies", () -> {
            Path saved = scratch.resolve("attributes.xfdl");
            String[][] refused = {
                {"setAttribute", "ZFLSetAttribute: the item PAGE1.NAME: \"a b\" holds a blank"},
                {"setAttribute in the XFDL namespace", "ZFLSetAttribute: the item PAGE1.NAME: \"x<y\" holds \"<\""},
                {"setXFDLAttribute", "ZFLSetXFDLAttribute: the item PAGE1.NAME: \"TOTAL\": its page has another item"},
                {"removeXFDLAttribute of a global item's sid",
                    "ZFLRemoveXFDLAttribute: the item PAGE1.global: the global item keeps its name \"global\""}};
            for (String[] c : refused) {
                FormNodeP form = xfdl.readForm(file.toString(), 0);
                FormNodeP name = form.dereference("PAGE1.NAME", (short) 0, 0x20000);
                FormNodeP global = form.dereference("PAGE1.global", (short) 0, 0x20000);
                String msg = failure(c[0], () -> {
                    switch (c[0]) {
                        case "setAttribute" -> name.setAttribute(null, "sid", "a b");
                        case "setAttribute in the XFDL namespace" -> name.setAttribute(NS, "sid", "x<y");
                        case "setXFDLAttribute" -> name.setXFDLAttribute("sid", "TOTAL");
                        default -> global.removeXFDLAttribute("sid");
                    }
                });
                check(msg.contains(c[1]), c[0] + " says which node and why: " + msg);
                form.writeForm(saved.toString(), null, 0);
                FormNodeP again = xfdl.readForm(saved.toString(), 0);
                check(again != null, c[0] + ": the saved form reads");
                if (again != null) again.destroy();
                form.destroy();
            }
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            FormNodeP name = form.dereference("PAGE1.NAME", (short) 0, 0x20000);
            FormNodeP copy = name.duplicate(name, (short) 2, null);
            check(copy != null && "NAME".equals(copy.getIdentifier()), "a copy without a new name keeps its source's name");
            Files.writeString(saved, FORM);
            String msg = failure("writeForm with two items NAME", () -> form.writeForm(saved.toString(), null, 0));
            check(msg.contains("ZFLWriteForm: ") && msg.contains("the item PAGE1.NAME: "), "the write names the node: " + msg);
            check(FORM.equals(Files.readString(saved)), "the refused write leaves the file as it was");
            copy.setIdentifier("NAME2");
            form.writeForm(saved.toString(), null, 0);
            FormNodeP again = xfdl.readForm(saved.toString(), 0);
            check(again != null && again.dereference("PAGE1.NAME2", (short) 0, 0x20000) != null,
                    "renamed, the copy is written and read back");
            if (again != null) again.destroy();
            form.destroy();
        });

        // Two options p:one with the prefix bound to another namespace between them: both
        // are written, each declared with its own namespace, and the form reads back with both.
        run("a prefix bound again between two options of its name", () -> {
            Path saved = scratch.resolve("rebound.xfdl");
            FormNodeP form = xfdl.readForm(file.toString(), 0);
            FormNodeP name = form.dereference("PAGE1.NAME", (short) 0, 0x20000);
            name.addNamespace("urn:a", "p");
            name.createNode((short) 1, null, "1", null, "p:one");
            name.addNamespace("urn:b", "p");
            name.createNode((short) 1, null, "2", null, "p:one");
            form.writeForm(saved.toString(), null, 0);
            String bytes = Files.readString(saved);
            check(bytes.contains("\"urn:a\"") && bytes.contains("\"urn:b\""), "both namespaces are declared:\n" + bytes);
            FormNodeP again = null;
            try {
                again = xfdl.readForm(saved.toString(), 0);
            } catch (VEXOException e) {
                check(false, "the written form reads back: " + e.getMessage());
            }
            if (again != null) again.destroy();
            form.destroy();
        });

        // Random sequences (fixed seeds) of every method of FormNodeP whose name says it
        // changes the form or declares a namespace, found on the interface the definitions
        // made, with strings of every class (names the read takes and refuses, characters XML
        // cannot carry, "--" and "?>", prefixes declared, bound again and never bound); after
        // each the form is written: the write is refused, leaving the file as it was, or the
        // form reads back.
        run("random changes of the form through FormNodeP", () -> {
            List<java.lang.reflect.Method> changes = new ArrayList<>();
            for (java.lang.reflect.Method m : FormNodeP.class.getMethods()) {
                String n = m.getName();
                // Computes are no names of pages, items or options, nor of namespaces.
                if (!n.matches("(set|remove|create|duplicate|destroy|add).*") || n.matches(".*(Comput|Formula).*"))
                    continue;
                boolean given = true;
                for (Class<?> t : m.getParameterTypes())
                    given &= t == String.class || t == short.class || t == int.class || t == boolean.class
                            || t == FormNodeP.class;
                if (given) changes.add(m);
            }
            changes.sort(java.util.Comparator.comparing(java.lang.reflect.Method::toString));
            check(!changes.isEmpty(), "the interface has form-changing methods");
            String[] names = {"sid", "NAME", "TOTAL", "PAGE1", "global", "FRESH", "value", "label", "a b", "1abc",
                "x<y", "", null, "a\uFFFEb", "a\uFFFF", "a\uD800b", "a\uDC00", "x\u0001y", "a--b", "a-", "a?>b",
                "p:one", "q:thing", "p", "q", "urn:a", "urn:b", "urn:q"};
            Path saved = scratch.resolve("random.xfdl");
            int written = 0, refusedWrites = 0;
            for (int seed = 1; seed <= 150; ++seed) {
                java.util.Random rng = new java.util.Random(seed);
                FormNodeP form = xfdl.readForm(file.toString(), 0);
                StringBuilder steps = new StringBuilder();
                for (int step = 0; step < 10; ++step) {
                    // The nodes the form holds now (a destroyed node is no longer used).
                    List<FormNodeP> nodes = nodesOf(form);
                    java.lang.reflect.Method m = changes.get(rng.nextInt(changes.size()));
                    Class<?>[] types = m.getParameterTypes();
                    Object[] given = new Object[types.length];
                    for (int i = 0; i < types.length; ++i) {
                        Class<?> t = types[i];
                        given[i] = t == String.class ? names[rng.nextInt(names.length)]
                                : t == short.class ? (Object) (short) rng.nextInt(6)
                                : t == int.class ? (Object) rng.nextInt(4)
                                : t == boolean.class ? (Object) rng.nextBoolean()
                                : nodes.get(rng.nextInt(nodes.size()));
                    }
                    FormNodeP self = nodes.get(rng.nextInt(nodes.size()));
                    steps.append(m.getName()).append(' ');
                    try {
                        m.invoke(self, given);
                    } catch (java.lang.reflect.InvocationTargetException e) {
                        if (!(e.getCause() instanceof VEXOException)) throw e;
                    }
                }
                Files.writeString(saved, FORM);
                try {
                    form.writeForm(saved.toString(), null, 0);
                    ++written;
                    FormNodeP again = null;
                    try {
                        again = xfdl.readForm(saved.toString(), 0);
                    } catch (VEXOException e) {
                        check(false, "seed " + seed + ": the written form does not read back after " + steps + e.getMessage());
                    }
                    if (again != null) again.destroy();
                } catch (VEXOException e) {
                    ++refusedWrites;
                    check(e.getMessage() != null && !e.getMessage().isEmpty(), "seed " + seed + ": the refusal has its text");
                    check(FORM.equals(Files.readString(saved)), "seed " + seed + ": a refused write kept the file");
                }
                form.destroy();
            }
            check(written > 0 && refusedWrites > 0, "both outcomes occur: " + written + " written, " + refusedWrites + " refused");
        });

        // Binary literals are not available: the call raises, never a silent success.
        run("binary literals", () -> {
            FormNodeP form = xfdl.readFormFromString(FORM, 0);
            String msg = failure("getBinMemLiteralByRef", () ->
                    form.getBinMemLiteralByRef("PAGE1.NAME.value", (short) 0, new OctetListHolder()));
            check(msg.contains("unimplemented"), "the failure names the missing function: " + msg);
            failure("setBinMemLiteralByRef", () ->
                    form.setBinMemLiteralByRef("PAGE1.NAME.value", (short) 0, new byte[] {1, 2}));
            form.destroy();
        });

        // A signature is made on the form the call is made on: a button of another form is
        // refused, and neither form is changed.
        run("a signature button of another form", () -> {
            FormNodeP form = xfdl.readFormFromString(SIGN_FORM, 0);
            FormNodeP other = xfdl.readFormFromString(SIGN_FORM, 0);
            FormNodeP button = other.dereference("PAGE1.SIGN", (short) 0, 0x20000);
            check(button != null, "the other form's signature button");
            String msg = failure("createSignature", () -> form.createSignature(button, "Ada Lovelace"));
            check(msg.contains("does not belong to the form being signed"), "the failure says why: " + msg);
            check(other.dereference("PAGE1.SIG", (short) 0, 0x20000) == null, "no signature item was made");
            check(form.dereference("PAGE1.SIG", (short) 0, 0x20000) == null, "nor in the call's form");
            other.destroy();
            form.destroy();
        });

        // A signature whose data has one base64 character changed cannot be decoded: the read
        // is refused, and the records name the file, the signature item and the reason.
        run("a signature whose data cannot be decoded", () -> {
            Path damaged = scratch.resolve("damaged-signature.xfdl");
            Files.writeString(damaged, SIGN_FORM.replace("</page>", "<signature sid=\"SIG\"><signature>SIGN</signature>"
                    + "<mimedata xfdl:encoding=\"base64-gzip\">"
                    + "H4sIAAAAAAACAyvOTM9LLCktSlVIqixJLVbIA1NIVCiGC2aWpOYicWmvBgDzjkaOkAAAAA==</mimedata>"
                    + "</signature></page>"));
            String msg = failure("readForm", () -> xfdl.readForm(damaged.toString(), 0));
            for (String part : new String[] {"damaged-signature.xfdl", "PAGE1.SIG",
                    "The signature data could not be decoded"})
                check(msg.contains(part), "the refusal names " + part + ": " + msg);
        });

        // Literals of many nodes at once: a text list shorter than the node list is refused.
        run("literal batches", () -> {
            FormNodeP form = xfdl.readFormFromString(FORM, 0);
            FormNodeP a = form.dereference("PAGE1.A.value", (short) 0, REF);
            FormNodeP b = form.dereference("PAGE1.B.value", (short) 0, REF);
            xfdl.setLiterals(new FormNodeP[] {a, b}, new String[] {"7", "8"});
            check("7".equals(a.getLiteral()) && "8".equals(b.getLiteral()), "both literals set");
            // Every length mismatch is refused, whichever list is the longer, and sets nothing.
            Body[] mismatched = {
                () -> xfdl.setLiterals(new FormNodeP[] {a, b}, new String[] {"9"}),
                () -> xfdl.setLiterals(new FormNodeP[] {a}, new String[] {"9", "10"}),
                () -> xfdl.setLiterals(new FormNodeP[] {a}, null),
                () -> xfdl.setLiteralsEx(new FormNodeP[] {a}, new String[] {"9", "10"}, null),
            };
            for (Body call : mismatched) {
                String msg = failure("a list of another length", call);
                check(msg.contains("107") || msg.contains("Invalid Parameters"), "refused as invalid: " + msg);
            }
            check("7".equals(a.getLiteral()) && "8".equals(b.getLiteral()), "nothing set by the refused batches");
            form.destroy();
        });

        // Base64 against Python's base64, both directions, and the file pair byte-identical.
        run("base64", () -> {
            byte[][] cases = {{}, {0}, "f".getBytes(StandardCharsets.US_ASCII), "fo".getBytes(StandardCharsets.US_ASCII),
                    "foo".getBytes(StandardCharsets.US_ASCII), new byte[300]};
            for (int i = 0; i < 300; ++i) cases[5][i] = (byte) (i * 7 + 3);
            String[] hexes = new String[cases.length];
            for (int i = 0; i < cases.length; ++i) hexes[i] = hex(cases[i]);
            String[] theirsAll = python("import base64,sys\nfor h in sys.argv[1:]: print('=' + base64.b64encode(bytes.fromhex(h)).decode())",
                    hexes).split("\n", -1);
            check(theirsAll.length == cases.length, "Python's answers: " + theirsAll.length);
            for (int i = 0; i < cases.length && i < theirsAll.length; ++i) {
                byte[] data = cases[i];
                StringHolder text = new StringHolder();
                IntHolder length = new IntHolder();
                xfdl.encodeFromMemory(data, text, length);
                String ours = text.value == null ? "" : text.value.replaceAll("\\s", "");
                String theirs = theirsAll[i].trim().substring(1);
                check(ours.equals(theirs), "encoded " + data.length + " bytes: " + ours + " / " + theirs);
                OctetListHolder back = new OctetListHolder();
                xfdl.decodeFromMemory(theirs, theirs.length(), back);
                check(back.value != null && hex(back.value).equals(hex(data)), "decoded Python's text of " + data.length);
            }
            String msg = failure("a count past the text", () -> xfdl.decodeFromMemory("Zm9v", 400, new OctetListHolder()));
            check(msg.contains("107") || msg.contains("Invalid Parameters"), "a count past the text is refused: " + msg);

            Path in = scratch.resolve("data.bin");
            byte[] data = new byte[70000];
            for (int i = 0; i < data.length; ++i) data[i] = (byte) (i * 31 + (i >> 8));
            Files.write(in, data);
            Path enc = scratch.resolve("data.b64");
            Path dec = scratch.resolve("data.out");
            xfdl.encodeFromFile(in.toString(), enc.toString());
            xfdl.decodeFromFile(enc.toString(), dec.toString());
            check(program("cmp", in.toString(), dec.toString()) != null, "decodeFromFile(encodeFromFile(f)) is f");
            String py = python("import base64,sys; d=open(sys.argv[1],'rb').read(); "
                    + "print(base64.b64decode(open(sys.argv[2]).read().encode(), validate=False) == d)",
                    in.toString(), enc.toString());
            check("True".equals(py), "Python decodes the encoded file to the same bytes: " + py);
        });

        // Compute parameters: doubles bit-exact, a 16-bit type as C truncates it.
        run("compute parameters", () -> {
            ComputeParameter p = (ComputeParameter) vod.allocateObject("com.Tamberly.compute.ComputeParameter",
                    0x01000300, -1, 0);
            double[] values = {-0.0, Double.POSITIVE_INFINITY, Double.NEGATIVE_INFINITY, 1e-310, 0.1};
            int[] types = {65537, 32768, -1, 7};
            List<String> pyArgs = new ArrayList<>();
            for (double v : values) pyArgs.add(Double.toString(v).replace("Infinity", "inf"));
            String bits = python("import struct,sys\nfor a in sys.argv[1:]: print(struct.unpack('>Q', struct.pack('>d', float(a)))[0])",
                    pyArgs.toArray(new String[0]));
            pyArgs.clear();
            for (int t : types) pyArgs.add(Integer.toString(t));
            String shorts = python("import ctypes,sys\nfor a in sys.argv[1:]: print(ctypes.c_int16(int(a)).value)",
                    pyArgs.toArray(new String[0]));
            String[] bitsOf = bits == null ? new String[0] : bits.split("\n");
            String[] shortOf = shorts == null ? new String[0] : shorts.split("\n");
            check(bitsOf.length == values.length && shortOf.length == types.length, "Python's answers");
            for (int i = 0; i < values.length && i < bitsOf.length; ++i) {
                p.setDouble(values[i]);
                long ours = Double.doubleToRawLongBits(p.getDouble());
                check(ours == Long.parseUnsignedLong(bitsOf[i].trim()), "the bits of " + values[i] + ": " + ours + " / " + bitsOf[i]);
            }
            for (int i = 0; i < types.length && i < shortOf.length; ++i) {
                p.setType(types[i]);
                check(Integer.toString(p.getType()).equals(shortOf[i].trim()),
                        "setType(" + types[i] + ") gives " + p.getType() + " / " + shortOf[i]);
            }
        });

        // A compute set from Java recomputes its field.
        run("computes", () -> {
            FormNodeP form = xfdl.readFormFromString(FORM, 0);
            FormNodeP total = form.dereference("PAGE1.TOTAL.value", (short) 0, REF);
            check("5".equals(total.getLiteral()), "the form's compute: " + total.getLiteral());
            form.dereference("PAGE1.B.value", (short) 0, REF).setLiteral("40");
            check("42".equals(total.getLiteral()), "recomputed after an edit: " + total.getLiteral());
            FormNodeP name = form.dereference("PAGE1.NAME.value", (short) 0, REF);
            name.setComputation("A.value + '1'");
            check("3".equals(name.getLiteral()), "a compute set from Java: " + name.getLiteral());
            check("A.value + '1'".equals(name.getComputation()), "the compute read back: " + name.getComputation());
            form.destroy();
        });

        // Lint: the error list holder is read, grown by the callee and written back.
        run("lint error lists", () -> {
            FormNodeP form = xfdl.readFormFromString(FORM, 0);
            ZidadManager manager = (ZidadManager) registry.lookupInterface("com.vexo.zidad.ZidadManager", 0x01000300, 0,
                    null, null);
            check(manager != null, "the lint manager");
            ZidadErrorListHolder errors = new ZidadErrorListHolder();
            FormNodeP name = form.dereference("PAGE1.NAME.value", (short) 0, REF).getParent();
            for (int i = 0; i < 5; ++i) manager.addErrorToList("problem " + i, name, 2, i, i + 1, errors);
            check(errors.value != null && errors.value.length == 5, "five errors in the holder: "
                    + (errors.value == null ? "null" : errors.value.length));
            if (errors.value != null && errors.value.length == 5) {
                ZidadError last = errors.value[4];
                check("problem 4".equals(last.getDescription()) && last.getStartOffset() == 4, "the last error's fields");
                check("problem 0".equals(errors.value[0].getDescription()), "the first error kept");
            }
            form.destroy();
        });

        // Edit checks: a record from the manager is destroyed through its variable (the proxy
        // then holds nothing); function help of an unregistered function.
        run("edit checks and function calls", () -> {
            com.Tamberly.editchecking.FTManager ftm = (com.Tamberly.editchecking.FTManager) registry.lookupInterface(
                    "com.vexo.editchecking.FTManager", 0x01000300, 0, null, null);
            check(ftm != null, "the edit-check manager");
            com.Tamberly.editchecking.FTCheckRec rec = ftm.newRec();
            check(rec != null, "a new record");
            rec.destroy();
            String gone = failure("a call on a destroyed record", () -> rec.getMessage());
            check(!gone.isEmpty(), "the destroyed record's proxy holds nothing: " + gone);

            com.Tamberly.xfdl.FunctionCallManager fcm = (com.Tamberly.xfdl.FunctionCallManager) registry.lookupInterface(
                    "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);
            check(fcm != null, "the function-call manager");
            StringHolder shortDescription = new StringHolder("stale");
            // The help's status is its result: 13700 names an unregistered function.
            short rc = fcm.getFunctionCallHelp("nopackage", "nofunction", new IntHolder(), new IntHolder(),
                    shortDescription, null, null, null, null, null, null, null);
            check(rc == 13700, "help of an unregistered function gives 13700: " + rc);
        });

        try (var paths = Files.walk(scratch)) {
            for (Path q : paths.sorted(java.util.Comparator.reverseOrder()).toList()) Files.delete(q);
        }
        Tally.finish();
    }
}
