import com.Tamberly.StringHolder;
import com.Tamberly.VOD;
import com.Tamberly.error.VEXOException;
import com.Tamberly.error.VQSError;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.security.Signature;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

import java.io.ByteArrayInputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Base64;
import java.util.zip.GZIPInputStream;

/**
 * Signs a form's signature button from Java, as a form programmer does: reads the form, asks which identities
 * the button PAGE1.SIGNBUTTON may sign with, signs the button with the first certificate of the user's store,
 * and writes into the output folder:
 *
 * <pre>
 *   signed.xfdl      the signed form
 *   signature.p7s    the signature (detached PKCS #7, DER), from the signature item's mimedata
 *   signed.bin       the bytes the signature covers
 *   changed.xfdl     the signed form with the value of PAGE1.DAYS changed
 *   stripped.xfdl    changed.xfdl without the signature item's data ("mimedata")
 * </pre>
 *
 * then reads signed.xfdl, changed.xfdl and stripped.xfdl back and prints whether their signatures are "valid" or
 * "invalid", with the signer (the name of the signing certificate) and the signer the button shows. {@code openssl cms -verify -binary -inform DER -in signature.p7s -content signed.bin
 * -CAfile root.pem} accepts the signature.
 *
 * <pre>
 *   java ... SignFormExample form out-dir
 * </pre>
 *
 * A failure prints the records of the exception and exits with status 1.
 */
public final class SignFormExample {
    private SignFormExample() {}

    /** The reference flags of dereference: the reference names an item (an option is 0x10000). */
    static final int ITEM_REFERENCE = 0x20000;
    /** The writer's flag for the bytes a signature covers. */
    static final int WRITE_FOR_SIGNATURE = 0x20;

    /** The first identity of the X.509 engine ("CryptoAPI") that the button may sign with. */
    static String signer(FormNodeP button) throws VEXOException {
        String[] names = button.getIdentityList(null);
        if (names != null)
            for (String n : names)
                if (n != null && n.startsWith("CryptoAPI:")) return n;
        return null;
    }

    /** The bytes of an item's option that holds binary data (base64, or gzip then base64). */
    static byte[] bytesOf(FormNodeP item, String option) throws Exception {
        FormNodeP data = item.dereference(option, (short) 0, 0x10000);
        byte[] coded = Base64.getMimeDecoder().decode(data.getLiteral());
        return "base64-gzip".equals(data.getXFDLAttribute("encoding"))
                ? new GZIPInputStream(new ByteArrayInputStream(coded)).readAllBytes() : coded;
    }

    /**
     * "valid" or "invalid" for the signatures of the form in the file (0 is the one answer that every signature
     * holds), who signed, and the signer the button shows.
     */
    static void report(XFDL xfdl, String label, Path file) throws VEXOException {
        FormNodeP form = xfdl.readForm(file.toString(), 0);
        try {
            short summary = form.verifyAllSignatures(false);
            System.out.println(label + ": " + (summary == 0 ? "valid" : "invalid"));
            FormNodeP button = form.dereference("PAGE1.SIGNBUTTON", (short) 0, ITEM_REFERENCE);
            String shown = button.getLiteralByRef("signer", (short) 0);
            System.out.println(label + ", button's signer: " + (shown == null ? "" : shown));
            // The signer, from the certificate of the signature the signature item holds.
            FormNodeP item = form.dereference("PAGE1.SIGNATURE", (short) 0, ITEM_REFERENCE);
            Signature signature = item.getSignature();
            if (summary == 0) System.out.println("signed by: " + signature.getDataByPath("SigningCert: Subject: CN", true, null));
        } finally {
            form.destroy();
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: SignFormExample form out-dir");
            System.exit(2);
        }
        final Path out = Path.of(args[1]);
        VOD.initialize("tb_java_signform", "6.5.0", "6.5");
        try {
            VQX registry = (VQX) VOD.getGlobalVQX();
            XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
            DataPoolManager pools = (DataPoolManager) registry.lookupInterface(
                    "com.vexo.io.DataPoolManager", 0x01000300, 0, null, null);
            FormNodeP form = xfdl.readForm(args[0], 0);
            try {
                FormNodeP button = form.dereference("PAGE1.SIGNBUTTON", (short) 0, ITEM_REFERENCE);
                String signer = signer(button);
                if (signer == null) {
                    System.err.println("SignFormExample: no certificate with a key in the user's MY store");
                    System.exit(1);
                }
                System.out.println("signer: " + signer);
                form.createSignature(button, signer);

                FormNodeP signature = form.dereference("PAGE1.SIGNATURE", (short) 0, ITEM_REFERENCE);
                Files.write(out.resolve("signature.p7s"), bytesOf(signature, "mimedata"));
                DataPool pool = pools.openFile(out.resolve("signed.bin").toString(), "wb");
                form.writeDocumentPool(pool, signature, WRITE_FOR_SIGNATURE, null, new StringHolder());
                pool.close();
                form.writeForm(out.resolve("signed.xfdl").toString(), null, 0);
            } finally {
                form.destroy();
            }
            String text = Files.readString(out.resolve("signed.xfdl"));
            String changed = text.replaceFirst("<value>3</value>", "<value>30</value>");
            Files.writeString(out.resolve("changed.xfdl"), changed);
            Files.writeString(out.resolve("stripped.xfdl"), changed.replaceFirst("(?s)<mimedata.*?</mimedata>", ""));
            report(xfdl, "signed form", out.resolve("signed.xfdl"));
            report(xfdl, "changed form", out.resolve("changed.xfdl"));
            report(xfdl, "stripped form", out.resolve("stripped.xfdl"));
        } catch (VEXOException e) {
            // Each record the failure left: its kind, message number and text.
            if (e.getErrorSystem() != null)
                for (VQSError r : e.getErrorSystem().getErrorList())
                    System.err.println("SignFormExample: kind " + r.getErrorType() + ", message "
                            + r.getErrorMessage() + ": " + r.getErrorString());
            System.exit(1);
        }
    }
}
