import com.Tamberly.StringHolder;
import com.Tamberly.VOD;
import com.Tamberly.dom.Document;
import com.Tamberly.dom.Node;
import com.Tamberly.error.VEXOException;
import com.Tamberly.formmodel.Canonicalizer;
import com.Tamberly.formmodel.ObjectModelManager;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.vqx.VQX;

/**
 * Walks a form's DOM from Java and writes its canonical bytes: starts the system, reads the
 * form through the object-model manager into a DOM document, prints the outline of its
 * elements (one line per element, indented by depth, with its "sid"), and writes the
 * document as W3C Canonical XML 1.0 (without comments) into a file.
 *
 * <pre>
 *   java ... DomExample form canonical-output
 * </pre>
 *
 * The walk follows first-child, next-sibling and parent links, so a document of any depth
 * the reader accepts is walked without deepening the stack.
 */
public final class DomExample {
    private static final String C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    private static final short ELEMENT = 1;
    private static final short DOCUMENT = 9;

    private DomExample() {}

    /** One line per element below `top`, in document order, indented by depth. */
    private static void outline(Node top) throws VEXOException {
        int depth = 0; // of `node` below top's children
        Node node = top.getFirstChild();
        while (node != null) {
            if (node.getNodeType() == ELEMENT) {
                com.Tamberly.dom.Element e = (com.Tamberly.dom.Element) node;
                String sid = e.getAttribute("sid");
                System.out.println("  ".repeat(depth) + e.getLocalName() + (sid == null || sid.isEmpty() ? "" : " " + sid));
            }
            Node next = node.getFirstChild();
            if (next != null) {
                ++depth;
                node = next;
                continue;
            }
            // Up until a node with a next sibling; past top's children the walk ends.
            while ((next = node.getNextSibling()) == null && depth > 0) {
                node = node.getParentNode();
                --depth;
            }
            node = next;
        }
    }

    public static void main(String[] args) {
        if (args.length != 2) {
            System.err.println("usage: DomExample form canonical-output");
            System.exit(2);
        }
        VOD.initialize("tb_java_dom", "6.5.0", "6.5");
        try {
            VQX registry = (VQX) VOD.getGlobalVQX();
            DataPoolManager pools = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            ObjectModelManager om = (ObjectModelManager) registry.lookupInterface(
                    "com.Tamberly.formmodel.ObjectModelManager", 0x01000300, 0, null, null);
            DataPool in = pools.openFile(args[0], "rb");
            // Read as written: no computes run, no defaults filled in (the reader still writes
            // the version option, the global item's <version> element, as the full version).
            Node read = om.readDOMForm(in, "application/vnd.xfdl", 0x2 | 0x8);
            in.close();
            Node document = read.getNodeType() == DOCUMENT ? read : read.getOwnerDocument();
            System.out.println(args[0]);
            outline(document);
            Canonicalizer c14n = om.lookupCanonicalizer(C14N);
            DataPool out = pools.openFile(args[1], "wb");
            StringHolder written = new StringHolder();
            c14n.writeDOM(((Document) document).getDocumentElement(), out, C14N, "application/vnd.xfdl", 0, written);
            out.close();
            System.out.println("wrote " + args[1]);
        } catch (VEXOException e) {
            System.err.println("DomExample: " + e.getMessage());
            System.exit(1);
        }
    }
}
