import com.Tamberly.VOD;
import com.Tamberly.error.VEXOException;
import com.Tamberly.vqx.VQX;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.XFDL;

/**
 * Fills in a form from Java: starts the system, reaches the XFDL library through the
 * interface registry, reads a form, lists its pages and their items with their values,
 * sets one field, writes the form to a new file, reads that file back and prints the
 * field's new value and the form as read back (whose computes ran on the new value).
 *
 * <pre>
 *   java ... FormExample form output [page item value]
 * </pre>
 *
 * The page, item and value default to PAGE2, APPROVER and "Grace Hopper". A failure
 * prints the exception (with the system's error stack) and exits with status 1.
 */
public final class FormExample {
    private FormExample() {}

    /** The item's value, or null for an item without one (getLiteralByRef answers null). */
    private static String valueOf(FormNodeP item) throws VEXOException {
        return item.getLiteralByRef("value", (short) 0);
    }

    /** The pages of the form and, under each, its items with their values. */
    private static void list(FormNodeP form) throws VEXOException {
        for (FormNodeP page = form.getChildren(); page != null; page = page.getNext()) {
            System.out.println("  " + page.getType() + " " + page.getIdentifier());
            for (FormNodeP item = page.getChildren(); item != null; item = item.getNext()) {
                String value = valueOf(item);
                String shown = value == null || value.isEmpty() ? "" : " = \"" + value + "\"";
                System.out.println("    " + item.getType() + " " + item.getIdentifier() + shown);
            }
        }
    }

    /** The item on the page, or null. */
    private static FormNodeP find(FormNodeP form, String pageSid, String itemSid) throws VEXOException {
        for (FormNodeP page = form.getChildren(); page != null; page = page.getNext()) {
            if (!pageSid.equals(page.getIdentifier())) continue;
            for (FormNodeP item = page.getChildren(); item != null; item = item.getNext()) {
                if (itemSid.equals(item.getIdentifier())) return item;
            }
        }
        return null;
    }

    public static void main(String[] args) {
        if (args.length != 2 && args.length != 5) {
            System.err.println("usage: FormExample form output [page item value]");
            System.exit(2);
        }
        String input = args[0];
        String output = args[1];
        String pageSid = args.length == 5 ? args[2] : "PAGE2";
        String itemSid = args.length == 5 ? args[3] : "APPROVER";
        String value = args.length == 5 ? args[4] : "Grace Hopper";

        // Throws IllegalStateException when the system cannot start.
        VOD.initialize("tb_java_form", "6.5.0", "6.5");
        FormNodeP form = null;
        FormNodeP again = null;
        try {
            VQX registry = (VQX) VOD.getGlobalVQX();
            XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
            form = xfdl.readForm(input, 0);
            System.out.println(input);
            list(form);
            FormNodeP field = find(form, pageSid, itemSid);
            if (field == null) {
                System.err.println("FormExample: no item " + itemSid + " on page " + pageSid);
                System.exit(1);
            }
            field.setLiteralByRef("value", (short) 0, value);
            form.writeForm(output, null, 0);
            again = xfdl.readForm(output, 0);
            FormNodeP written = find(again, pageSid, itemSid);
            String now = written == null ? null : valueOf(written);
            System.out.println("wrote " + output);
            System.out.println(pageSid + "." + itemSid + " = \"" + now + "\"");
            System.out.println(output + ", as read back:");
            list(again);
            if (!value.equals(now)) System.exit(1);
        } catch (VEXOException e) {
            // The message is the system's error stack of the failed call.
            System.err.println("FormExample: " + e.getMessage());
            System.exit(1);
        } finally {
            release(again);
            release(form);
        }
    }

    /** A form is released by destroy(); its nodes go with it. */
    private static void release(FormNodeP form) {
        if (form == null) return;
        try {
            form.destroy();
        } catch (VEXOException e) {
            System.err.println("FormExample: " + e.getMessage());
        }
    }
}
