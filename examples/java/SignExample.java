import com.Tamberly.IntHolder;
import com.Tamberly.VOD;
import com.Tamberly.error.VEXOException;
import com.Tamberly.security.Certificate;
import com.Tamberly.security.SecurityEngine;
import com.Tamberly.security.SecurityManager;
import com.Tamberly.security.Signature;
import com.Tamberly.vqx.VQX;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Signs and verifies from Java: starts the system, asks the security manager for the X.509
 * engine ("CryptoAPI"), takes the first certificate of the user's store, signs the bytes of
 * a file with it (a CMS signature in DER), writes the signature beside them, and verifies
 * it over the same bytes and over a copy with one byte changed.
 *
 * <pre>
 *   java ... SignExample data-file signature-file
 * </pre>
 *
 * Prints "signed data: valid" and "changed data: invalid" when all is well.
 */
public final class SignExample {
    private SignExample() {}

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: SignExample data-file signature-file");
            System.exit(2);
        }
        byte[] data = Files.readAllBytes(Path.of(args[0]));
        VOD.initialize("tb_java_sign", "6.5.0", "6.5");
        try {
            VQX registry = (VQX) VOD.getGlobalVQX();
            SecurityManager security = (SecurityManager) registry.lookupInterface(
                    "com.vexo.security.SecurityManager", 0x01010300, 0, null, null);
            SecurityEngine engine = security.getSecurityEngine("CryptoAPI", null);
            Certificate[] certificates = engine.getStore(null).getCertificates(0);
            if (certificates == null || certificates.length == 0) {
                System.err.println("SignExample: no certificate in the user's store");
                System.exit(1);
            }
            IntHolder code = new IntHolder();
            byte[] cms = certificates[0].signMessage(data, null, code);
            Files.write(Path.of(args[1]), cms);
            System.out.println("wrote " + args[1] + " (" + cms.length + " bytes)");

            // verify answers 0 for a good signature; bit 0 set means the data does not match.
            Signature signature = engine.getSignatureFromBlob(cms);
            System.out.println("signed data: " + (signature.verify(data, code) == 0 ? "valid" : "invalid"));
            byte[] changed = data.clone();
            changed[changed.length / 2] ^= 1;
            System.out.println("changed data: " + ((signature.verify(changed, code) & 1) == 1 ? "invalid" : "valid"));
        } catch (VEXOException e) {
            System.err.println("SignExample: " + e.getMessage());
            System.exit(1);
        }
    }
}
