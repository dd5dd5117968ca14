import com.Tamberly.BooleanHolder;
import com.Tamberly.IntHolder;
import com.Tamberly.StringDictionary;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSObject;
import com.Tamberly.VQSObjectNativeProxy;
import com.Tamberly.bindmodel.BindModel;
import com.Tamberly.bindmodel.Instance;
import com.Tamberly.bindmodel.Submission;
import com.Tamberly.error.VEXOException;
import com.Tamberly.TabletSigning.PacketCallback;
import com.Tamberly.formmodel.FormParser;
import com.Tamberly.formmodel.OMNode;
import com.Tamberly.formmodel.ObjectModelManager;
import com.Tamberly.formmodel.Requirement;
import com.Tamberly.formmodel.RequirementComponent;
import com.Tamberly.formmodel.Requirements;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.schema.Schema;
import com.Tamberly.schema.SchemaManager;
import com.Tamberly.security.CRL;
import com.Tamberly.security.Certificate;
import com.Tamberly.security.CertificateVerifier;
import com.Tamberly.security.DSOMFilter;
import com.Tamberly.security.DefaultSignature;
import com.Tamberly.security.DigitalSignature;
import com.Tamberly.security.Hash;
import com.Tamberly.security.SecurityEngine;
import com.Tamberly.security.SecurityManager;
import com.Tamberly.security.Signature;
import com.Tamberly.security.Store;
import com.Tamberly.viewer.SigningCeremony;
import com.Tamberly.vqx.VQX;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;

/**
 * The object model and the security framework from Java: a form read through the object
 * model manager, an instance written to a pool, schemas checked as xmllint checks them,
 * certificates, revocation lists, signatures and hashes of the X.509 engine against the
 * openssl command and Python's hashlib, verifications and filters that fail closed, and
 * an older signing engine written in C. Prints "N passed, N failed" and exits non-zero on
 * a failure. Arguments: libjnibind.so, the work folder of the test PKI (its certificates
 * are in the user's stores), libjnilegacy.so, the library of the C test classes.
 */
public final class ModelSecurityTest {
    interface Body {
        void run() throws Exception;
    }

    // The C test classes (sec_natives.cpp).
    private static native void silence(VQSObject verifier, VQSObject filter) throws VEXOException;

    private static native void makeOldEngine(VQSObject engine) throws VEXOException;

    private static native void makeCeremony(VQSObject ceremony) throws VEXOException;

    private static native String ceremonyCalls();

    private static native String callJava(VQSObject callback, VQSObject verifier) throws VEXOException;

    /** A pen-sample callback written in Java: records what C hands it. */
    static final class Pad implements PacketCallback {
        final List<String> calls = new ArrayList<>();

        @Override
        public void packetExtents(int xExtent, int yExtent, int xScale, int yScale) {
            calls.add("extents " + xExtent + " " + yExtent + " " + xScale + " " + yScale);
        }

        @Override
        public void packetReceived(int x, int y, int pressure, int buttonStatus, int timestamp) {
            calls.add("sample " + x + " " + y + " " + pressure + " " + buttonStatus + " " + timestamp);
        }
    }

    /** A certificate verifier written in Java: three parameters, every certificate revoked (0x10, code 7). */
    static final class JavaVerifier implements CertificateVerifier {
        String seen;

        @Override
        public int verifyCertificate(Certificate certificate, int passedValue, int statusSoFar, IntHolder code) {
            seen = (certificate == null ? "null" : "certificate") + " " + passedValue + " " + statusSoFar;
            if (code != null) {
                code.value = 7;
            }
            return 0x10;
        }

        @Override
        public int verifySignature(Signature signature, int passedValue, int statusSoFar, IntHolder code) {
            return 0x10000;
        }

        @Override
        public int getParamInfo(int index, StringHolder name, StringHolder displayName, StringHolder description,
                IntHolder kind, StringListHolder allowedValues, StringHolder defaultValue) {
            return 0;
        }

        @Override
        public int getParamCount() {
            return 3;
        }
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    private static void raises(String what, Body body) {
        try {
            body.run();
            check(false, what + ": no exception");
        } catch (VEXOException e) {
            check(e.getMessage() != null && !e.getMessage().isEmpty(), what + ": the message is the error stack");
        } catch (Exception e) {
            check(false, what + ": " + e);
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

    /** What a command prints (standard output and error) and its exit status. */
    record Result(int status, String out) {}

    private static Result command(Path dir, String... args) throws Exception {
        Process p = new ProcessBuilder(args).directory(dir.toFile()).redirectErrorStream(true).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (InputStream in = p.getInputStream()) {
            in.transferTo(out);
        }
        return new Result(p.waitFor(), out.toString(StandardCharsets.UTF_8));
    }

    /** The SHA-256 of a file as `openssl dgst -sha256 -r` prints it. */
    private static String sha256(Path dir, Path file) throws Exception {
        Result r = command(dir, "openssl", "dgst", "-sha256", "-r", file.toString());
        if (r.status != 0) {
            throw new IllegalStateException("openssl dgst: " + r.out);
        }
        return r.out.split(" ")[0];
    }

    private static String sha256Of(Path dir, byte[] bytes, String name) throws Exception {
        Path file = dir.resolve(name);
        Files.write(file, bytes);
        return sha256(dir, file);
    }

    private static String python(Path dir, String program) throws Exception {
        Result r = command(dir, "python3", "-c", program);
        if (r.status != 0) {
            throw new IllegalStateException("python3: " + r.out);
        }
        return r.out.strip();
    }

    private static String hex(byte[] b) {
        return b == null ? "null" : HexFormat.of().formatHex(b);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    static final String XFDL = "http://www.tamberly.example/XFDL/6.5";

    /** Small schemas by id: one that compiles, one naming an unknown type, one declaring an element twice. */
    static final String[][] SCHEMAS = {
        {"good", "<xs:element name=\"n\" type=\"xs:int\"/>"},
        {"unknowntype", "<xs:element name=\"n\" type=\"xs:nosuchtype\"/>"},
        {"twice", "<xs:element name=\"n\" type=\"xs:int\"/><xs:element name=\"n\" type=\"xs:int\"/>"},
    };

    /** A requirement asking for a class, with the message shown when it is missing. */
    static String requirement(String className, String message) {
        return "<requirement><component><class><name>" + className + "</name><minversion>1.0.0</minversion></class>"
                + "</component><actions><message>" + message + "</message></actions></requirement>";
    }

    static String schemaText(String body) {
        return "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">" + body + "</xs:schema>";
    }

    static String schemaElements() {
        StringBuilder b = new StringBuilder();
        for (String[] c : SCHEMAS) {
            b.append("<schema id=\"").append(c[0]).append("\">").append(schemaText(c[1])).append("</schema>");
        }
        return b.toString();
    }

    static final String FORM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<XFDL xmlns=\"" + XFDL + "\" xmlns:xfdl=\"" + XFDL + "\""
            + " xmlns:custom=\"http://www.tamberly.example/XFDL/Custom\">\n"
            + "<globalpage sid=\"global\"><global sid=\"global\">"
            + "<requirements>" + requirement("com.Tamberly.formmodel.StandardOMNode", "Never shown.")
            + requirement("no.such.Class", "Install the reader.") + "</requirements>\n<bindmodel>\n"
            + "<instances><instance id=\"A\"><data><name>Ada &amp; Bo</name><days>3</days></data></instance>"
            + "</instances>\n<schemas>" + schemaElements() + "</schemas>\n"
            + "<submissions><submission id=\"SEND\" action=\"http://localhost/send\" mediatype=\"text/xml\">"
            + "<instanceid>A</instanceid></submission></submissions>\n"
            + "</bindmodel></global></globalpage>\n"
            + "<page sid=\"PAGE1\"><global sid=\"global\"><label>Page 1</label></global>"
            + "<field sid=\"NAME\"><value>Ada</value></field></page>\n"
            + "</XFDL>\n";

    public static void main(String[] args) throws Exception {
        Path work = Path.of(args[1]);
        System.load(args[3]);
        VOD.initialize("tb_jnibind_model_security", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        // The toolkit's generated natives (allocateObject) on a second proxy of the toolkit's
        // handle: the toolkit's own proxy is the hand-written VOD, which does not declare them.
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        DataPoolManager pools = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager", 0x01000300,
                0, null, null);

        // ---- the object model ----
        List<VQSObject> root = new ArrayList<>();
        run("a form read through the object model manager", () -> {
            ObjectModelManager om = (ObjectModelManager) registry.lookupInterface(
                    "com.Tamberly.formmodel.ObjectModelManager", 0x01000300, 0, null, null);
            check(om != null, "the object model manager");
            FormParser[] parsers = om.getFormParserList();
            check(parsers != null && parsers.length > 0 && parsers[0] != null, "the parsers as an array");
            Path file = work.resolve("form.xfdl");
            Files.writeString(file, FORM);
            DataPool pool = pools.openFile(file.toString(), "rb");
            VQSObject form = om.readDOMForm(pool, "application/vnd.xfdl", 0x22);
            pool.close();
            check(form != null, "readDOMForm gives the document");
            if (form != null) {
                root.add(form);
            }
        });

        run("an instance written to a pool and a submission read", () -> {
            if (root.isEmpty()) {
                check(false, "no form to write from");
                return;
            }
            BindModel model = (BindModel) ((VQSObjectNativeProxy) root.get(0)).queryInterface(
                    "com.Tamberly.bindmodel.BindModel");
            check(model != null, "the form's data model");
            Instance instance = model.getInstanceByID("A");
            check(instance != null, "instance A");
            Submission send = model.getSubmissions().getSubmissionByID("SEND");
            check(send != null && "A".equals(send.getInstanceID()) && "http://localhost/send".equals(send.getAction())
                    && "text/xml".equals(send.getMediaType()) && send.getReference() == null, "the submission read");
            check(model.getSubmissions().getSubmissionByID("NONE") == null, "no such submission: null");
            Path file = work.resolve("instance.xml");
            DataPool out = pools.openFile(file.toString(), "wb");
            instance.writeToPool(out, null, 0, null, null, null, null);
            out.close();
            Result parsed = command(work, "xmllint", "--noout", file.toString());
            check(parsed.status == 0, "xmllint parses the instance: " + parsed.out);
            Result name = command(work, "xmllint", "--xpath", "string(//*[local-name()='name'])", file.toString());
            check(name.out.strip().equals("Ada & Bo"), "xmllint reads the name: " + name.out);
        });

        // The form's requirements: one met (a class the system has), one not; processed
        // quietly, the unmet one's message comes back and not all are met.
        run("requirements processed", () -> {
            if (root.isEmpty()) {
                check(false, "no form to process");
                return;
            }
            VQSObject document = (VQSObject) ((com.Tamberly.dom.Node) root.get(0)).getOwnerDocument();
            Requirements all = (Requirements) ((VQSObjectNativeProxy) document).queryInterface(
                    "com.Tamberly.formmodel.Requirements");
            check(all != null, "the form's requirements");
            if (all == null) {
                return;
            }
            StringHolder messages = new StringHolder("stale");
            check(!all.processAll(true, messages), "not every requirement is met");
            check("Install the reader.\r\n".equals(messages.value), "the unmet requirement's message: " + messages.value);
            OMNode[] each = all.getElementsByListName("Requirements");
            check(each != null && each.length == 2, "two requirements");
            if (each == null || each.length != 2) {
                return;
            }
            boolean[] want = {true, false};
            for (int i = 0; i < 2; ++i) {
                Requirement r = (Requirement) ((VQSObjectNativeProxy) each[i]).queryInterface(
                        "com.Tamberly.formmodel.Requirement");
                RequirementComponent c = r.getComponent();
                check(c != null && c.process() == want[i], "requirement " + i + "'s component met: " + want[i]);
                StringHolder one = new StringHolder("stale");
                check(r.process(true, one) == want[i], "requirement " + i + " processed");
                check(want[i] ? one.value == null || one.value.isEmpty() : one.value != null
                        && one.value.contains("Install the reader."), "requirement " + i + "'s message: " + one.value);
            }
        });

        run("schemas checked as xmllint checks them", () -> {
            SchemaManager schemas = (SchemaManager) registry.lookupInterface("com.Tamberly.schema.SchemaManager",
                    0x01000300, 0, null, null);
            Path instance = work.resolve("plain.xml");
            Files.writeString(instance, "<n>4</n>\n");
            for (String[] c : SCHEMAS) {
                Path xsd = work.resolve(c[0] + ".xsd");
                Files.writeString(xsd, schemaText(c[1]) + "\n");
                // xmllint exits 5 when the schema itself does not compile.
                Result lint = command(work, "xmllint", "--noout", "--schema", xsd.toString(), instance.toString());
                // The form's own schema of that id.
                Schema schema = schemas.getSchemaByFilename("#" + c[0], root.isEmpty() ? null
                        : ((com.Tamberly.dom.Node) root.get(0)).getOwnerDocument());
                check(schema != null, c[0] + ": a schema object");
                if (schema == null) {
                    continue;
                }
                String problems = schema.verify();
                check((problems == null) == (lint.status != 5),
                        c[0] + ": verify " + problems + ", xmllint status " + lint.status);
            }
        });

        // ---- security ----
        SecurityManager manager = (SecurityManager) registry.lookupInterface("com.vexo.security.SecurityManager",
                0x01010300, 0, null, null);
        StringDictionary none = (StringDictionary) vod.allocateObject("com.vexo.StringDictionary", 0x01010300, 0, 0);
        SecurityEngine engine = manager.getSecurityEngine("CryptoAPI", none);
        check(engine != null, "the X.509 engine");
        Store store = engine.getStore(null);
        Certificate[] signers = store.getCertificates(0);
        check(signers != null && signers.length == 2, "two signing certificates: " + Arrays.toString(signers));
        Certificate[] leafHolder = new Certificate[1];

        run("certificate bytes as openssl writes them", () -> {
            List<String> want = new ArrayList<>();
            for (String pem : new String[] {"leaf.pem", "revoked.pem"}) {
                Path der = work.resolve(pem + ".der");
                Result r = command(work, "openssl", "x509", "-in", pem, "-outform", "DER", "-out", der.toString());
                check(r.status == 0, "openssl x509 of " + pem);
                want.add(sha256(work, der));
            }
            for (int i = 0; i < signers.length; ++i) {
                IntHolder code = new IntHolder(7);
                String got = sha256Of(work, signers[i].getBlob(code), "blob" + i + ".der");
                check(code.value == 0, "getBlob's code: " + code.value);
                check(want.contains(got), "certificate " + i + "'s bytes: " + got + " not in " + want);
                if (got.equals(want.get(0))) {
                    leafHolder[0] = signers[i];
                }
            }
            check(leafHolder[0] != null, "the leaf among the signing certificates");
        });

        run("the subject's common name as openssl prints it", () -> {
            Certificate[] cas = store.getCertificates(2);
            check(cas != null && cas.length == 1, "one intermediate");
            String printed = command(work, "openssl", "x509", "-in", "inter.pem", "-noout", "-subject", "-nameopt",
                    "multiline").out;
            String cn = null;
            for (String line : printed.split("\n")) {
                if (line.strip().startsWith("commonName")) {
                    cn = line.substring(line.indexOf('=') + 1).strip();
                }
            }
            BooleanHolder flag = new BooleanHolder(true);
            String got = cas[0].getDataByPath("Subject: CN", true, flag);
            check(cn != null && cn.equals(got), "Subject: CN " + got + ", openssl " + cn);
        });

        run("a revocation list as openssl writes it, installed through the store", () -> {
            StringDictionary crlCheck = (StringDictionary) vod.allocateObject("com.vexo.StringDictionary", 0x01010300,
                    0, 0);
            crlCheck.setStringItem("DoCRLCheck", "yes");
            SecurityEngine checking = manager.getSecurityEngine("CryptoAPI", crlCheck);
            Store s = checking.getStore(null);
            s.installCRL(Files.readAllBytes(work.resolve("crl255.der")));
            raises("installCRL of bytes that are no list", () -> s.installCRL("not a list".getBytes(StandardCharsets.UTF_8)));
            Certificate leaf = s.getCertificates(0)[0];
            IntHolder code = new IntHolder(7);
            CRL crl = leaf.getCRL(code);
            check(crl != null, "the leaf's revocation list");
            Path der = work.resolve("crl-openssl.der");
            check(command(work, "openssl", "crl", "-in", "crl255.pem", "-outform", "DER", "-out", der.toString()).status == 0,
                    "openssl crl");
            check(sha256Of(work, crl.getBlob(0, code), "crl-blob.der").equals(sha256(work, der)), "the list's bytes");
        });

        run("signatures that openssl verifies", () -> {
            Certificate leaf = leafHolder[0];
            if (leaf == null) {
                check(false, "no leaf to sign with");
                return;
            }
            byte[] a = "<form>the signed ".getBytes(StandardCharsets.UTF_8);
            byte[] b = "bytes</form>\n".getBytes(StandardCharsets.UTF_8);
            byte[] data = concat(a, b);
            Files.write(work.resolve("data.bin"), data);
            IntHolder code = new IntHolder(7);
            byte[] whole = leaf.signMessage(data, null, code);
            VQSObject state = leaf.signMessageStart(null, code);
            leaf.signMessageNext(state, a);
            leaf.signMessageNext(state, b);
            byte[] stepped = leaf.signMessageEnd(state, code);
            String[] names = {"whole.der", "stepped.der"};
            byte[][] blobs = {whole, stepped};
            for (int i = 0; i < 2; ++i) {
                Files.write(work.resolve(names[i]), blobs[i]);
                Result r = command(work, "openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", names[i],
                        "-content", "data.bin", "-CAfile", "root.pem", "-purpose", "any", "-out", "/dev/null");
                check(r.status == 0, names[i] + " verifies with openssl: " + r.out);
                Signature sig = engine.getSignatureFromBlob(blobs[i]);
                check(sig.verify(data, code) == 0, names[i] + " verifies here");
                byte[] changed = data.clone();
                changed[3] ^= 1;
                check((sig.verify(changed, code) & 1) == 1, names[i] + ": a changed byte is caught");
                VQSObject context = sig.verifyStart(code);
                sig.verifyNext(context, a);
                sig.verifyNext(context, b);
                check(sig.verifyEnd(context, code) == 0, names[i] + " verifies in steps");
            }
        });

        run("SHA-1 as Python's hashlib computes it", () -> {
            String want = python(work, "import hashlib; print(hashlib.sha1(b'abc').hexdigest())");
            Hash sha1 = engine.getHash("sha1");
            check(want.equals(hex(sha1.hash("abc".getBytes(StandardCharsets.US_ASCII)))), "hash of abc");
            VQSObject state = sha1.hashStart();
            sha1.hashNext(state, "a".getBytes(StandardCharsets.US_ASCII));
            sha1.hashNext(state, "bc".getBytes(StandardCharsets.US_ASCII));
            check(want.equals(hex(sha1.hashEnd(state))), "hashStart/Next/End of abc");
        });

        run("a signature's status as eight hexadecimal digits", () -> {
            DefaultSignature sig = (DefaultSignature) vod.allocateObject("com.vexo.security.DefaultSignature",
                    0x01010300, 0, 0);
            sig.setStatus(0x1A2B);
            String want = python(work, "print(format(0x1a2b, '08x'))");
            BooleanHolder flag = new BooleanHolder(true);
            // The security functions' booleans: Java true reaches them as true (not 0).
            check(want.equals(sig.getDataByPath("LastVerificationStatus", true, flag)), "the bare value");
            check(("LastVerificationStatus=" + want).equals(sig.getDataByPath("LastVerificationStatus", false, flag)),
                    "name and value");
        });

        // Verifiers and filters written in C that answer without writing their outs: the
        // natives read "not verified" and "rejected", never a success.
        run("verifications and filters fail closed", () -> {
            CertificateVerifier verifier = (CertificateVerifier) vod.allocateObject(
                    "com.vexo.security.CertificateVerifier", 0x01010300, 0, 0);
            DSOMFilter filter = (DSOMFilter) vod.allocateObject("com.vexo.security.DSOMFilter", 0x01000300, 0, 0);
            silence(verifier, filter);
            Certificate leaf = signers[0];
            IntHolder code = new IntHolder(0);
            int status = verifier.verifyCertificate(leaf, 0, 0, code);
            check(status == 0x10000, "an unwritten certificate verification reads not verified: " + status);
            check(code.value == -1, "its code reads 0xFFFFFFFF: " + code.value);
            Signature sig = engine.getSignatureFromBlob(leaf.signMessage(new byte[] {1}, null, code));
            status = verifier.verifySignature(sig, 0, 0, code);
            check(status == 0x10000, "an unwritten signature verification reads not verified: " + status);
            check(!filter.accept(leaf, code), "an unwritten verdict rejects");
            VQSObject[] passed = filter.filter(new VQSObject[] {leaf, null}, code);
            check(passed == null || passed.length == 0, "an unwritten filter passes nothing");
            StringListHolder values = new StringListHolder(new String[] {"stale"});
            verifier.getParamInfo(0, new StringHolder(), new StringHolder(), new StringHolder(), new IntHolder(),
                    values, new StringHolder());
            check(values.value != null && values.value.length == 0, "a null list with a count gives an empty array");
        });

        // The older signing engine (a C test class): flat functions with 16-bit statuses.
        run("the older signing engine", () -> {
            DigitalSignature old = (DigitalSignature) vod.allocateObject("com.vexo.security.DigitalSignature",
                    0x01020300, 0, 0);
            makeOldEngine(old);
            byte[] data = "abc".getBytes(StandardCharsets.US_ASCII);
            byte[] blob = old.signMessage(null, data, "me", new String[] {"n"}, new String[] {"v"});
            check("signed:abc".equals(blob == null ? null : new String(blob, StandardCharsets.US_ASCII)), "the blob");
            StringHolder text = new StringHolder();
            check(old.verifySignature(null, data, "me", blob, null, null, text) == 0 && "unchanged".equals(text.value),
                    "verified: " + text.value);
            check(old.verifySignature(null, "abd".getBytes(StandardCharsets.US_ASCII), "me", blob, null, null, text) == 1,
                    "a changed message");
            raises("a 16-bit failure", () -> old.signMessage(null, new byte[0], "me", null, null));
        });

        // The signing ceremony over a recording C test class (the system's own is a modal
        // dialog): the window id widens without sign, booleans reach it as the security
        // functions read them (true -1, false 0).
        run("the signing ceremony", () -> {
            SigningCeremony ceremony = (SigningCeremony) vod.allocateObject("com.vexo.viewer.SigningCeremony",
                    0x01010300, 0, 0);
            makeCeremony(ceremony);
            check(!ceremony.execute(0, null, null, "f", true, false, true), "execute answers the ceremony's 0 as false");
            check(ceremony.execute(-1, null, null, null, false, true, false) == false, "a second execute");
            check("Test Signer".equals(ceremony.getIdentity(7, null, "any")), "an identity");
            check(ceremony.getIdentity(7, null, "none") == null, "no identity to choose: null without an exception");
            raises("a failing ceremony", () -> ceremony.handleAdvanced(3, null, null, "text"));
            check(("execute 0 f -1 0 -1;execute 4294967295 null 0 -1 0;identity 7;identity 7;advanced 3;")
                    .equals(ceremonyCalls()), "what reached the ceremony: " + ceremonyCalls());
        });

        // Java implementations of security interfaces, called from C through their C
        // functions by the names and descriptors of the core's table.
        run("Java implementations called from C", () -> {
            Pad pad = new Pad();
            JavaVerifier verifier = new JavaVerifier();
            String got = callJava(pad, verifier);
            check("count=3 status=00000010 code=00000007".equals(got), "what C received: " + got);
            check(List.of("extents 640 480 2 3", "sample 10 -20 300 -1 99").equals(pad.calls),
                    "what the callback heard: " + pad.calls);
            check("null 5 6".equals(verifier.seen), "what the verifier was asked: " + verifier.seen);
        });

        Tally.finish();
    }
}
