import com.Tamberly.VOD;
import com.Tamberly.dom.TypeInfo;
import com.Tamberly.wsdl.xml.WSDLLocator;
import com.Tamberly.xml.sax.InputSource;

/**
 * Java objects implementing interfaces that no module of the system implements, called from C: a web-service
 * interface (WSDLLocator) and a DOM interface (TypeInfo). The C side (impl_natives.cpp) receives each object as
 * a C program does and calls its methods through the interfaces' C functions; every answer must be the Java
 * object's own, the same object twice. Prints "N passed, N failed" and exits non-zero on a failure. Arguments:
 * the library of the C side.
 */
public final class ImplementTest {
    private static int passed;
    private static int failed;

    private static native String baseUri(Object locator);
    private static native String latestImportUri(Object locator);
    private static native String typeName(Object info);
    private static native String typeNamespace(Object info);

    private static void same(String want, String got, String what) {
        if (want.equals(got)) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED " + what + ": " + got + " (wanted " + want + ")");
        }
    }

    /** A locator of WSDL documents written in Java. */
    static final class Locator implements WSDLLocator {
        int asked;

        @Override
        public InputSource getBaseInputSource() {
            return null;
        }

        @Override
        public InputSource getImportInputSource(String parentLocation, String importLocation) {
            return null;
        }

        @Override
        public String getBaseURI() {
            ++asked;
            return "http://services.example/base.wsdl";
        }

        @Override
        public String getLatestImportURI() {
            return "http://services.example/import-" + asked + ".wsdl";
        }
    }

    /** The type of an element, written in Java. */
    static final class Type implements TypeInfo {
        @Override
        public String getTypeName() {
            return "decimal";
        }

        @Override
        public String getTypeNamespace() {
            return "http://www.w3.org/2001/XMLSchema";
        }
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        VOD.initialize("tb_jnibind_implement", "1.0", "6.5");
        Locator locator = new Locator();
        same("http://services.example/base.wsdl", baseUri(locator), "the web-service object's base URI from C");
        same("http://services.example/base.wsdl", baseUri(locator), "the same object again");
        same("http://services.example/import-2.wsdl", latestImportUri(locator), "its state seen from C");
        Type type = new Type();
        same("decimal", typeName(type), "the DOM object's type name from C");
        same("http://www.w3.org/2001/XMLSchema", typeNamespace(type), "its namespace from C");
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
