// examples/java/FunctionExample.java
import com.Tamberly.ShortListHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VOD;
import com.Tamberly.VQSUserDataHolder;
import com.Tamberly.error.VEXOException;
import com.Tamberly.vqx.VQX;
import com.Tamberly.vqx.VQXEvent;
import com.Tamberly.vqx.VQXListener;
import com.Tamberly.xfdl.FormNodeP;
import com.Tamberly.xfdl.FunctionCall;
import com.Tamberly.xfdl.FunctionCallManager;
import com.Tamberly.xfdl.XFDL;

/**
 * A form function written in Java: the package "example" with its function "twice", registered with the
 * function-call manager and called by a form's compute. Prints the computed value, then the value after an edit.
 */
public final class FunctionExample {
    /** The package: one object evaluates and describes every function it registers. */
    static final class Twice implements FunctionCall {
        @Override
        public short evaluate(String packageName, String functionName, int functionId, long instanceKey,
                short command, FormNodeP form, FormNodeP referenceNode, VQSUserDataHolder functionData,
                VQSUserDataHolder instanceData, FormNodeP[] arguments, FormNodeP result) throws VEXOException {
            if (command != 1) return 0; // 1 evaluates; the other commands are notices
            String text = arguments[0].getLiteral();
            long number = text == null || text.isBlank() ? 0 : Long.parseLong(text.trim());
            result.setLiteral(Long.toString(2 * number));
            return 0; // 0: done; any other status fails the compute with a record
        }

        @Override
        public short help(String packageName, String functionName, int functionId, VQSUserDataHolder functionData,
                StringHolder shortDescription, StringHolder description, StringHolder example,
                StringListHolder paramNames, StringListHolder paramDescriptions, ShortListHolder paramKinds,
                StringHolder resultDescription) {
            if (shortDescription != null) shortDescription.value = "Doubles a number";
            if (example != null) example.value = "example.twice(21)";
            return 0;
        }

        // What every interface of the system declares; a package needs none of it.
        @Override public VQX getVQX() { return null; }
        @Override public void registerListener(VQXListener listener, int eventType, int order) {}
        @Override public void deregisterListener(VQXListener listener, int eventType) {}
        @Override public void notifyListeners(VQXEvent event) {}
        @Override public boolean isListener(int eventType) { return false; }
    }

    static final String NS = "http://www.tamberly.example/XFDL/6.5";
    static final String FORM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            + "<XFDL xmlns=\"" + NS + "\" xmlns:xfdl=\"" + NS + "\" version=\"6.5\">\n"
            + "<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n"
            + "<page sid=\"PAGE1\"><global sid=\"global\"/>\n"
            + "<field sid=\"A\"><value>21</value></field>\n"
            + "<field sid=\"TOTAL\"><value xfdl:compute=\"example.twice(A.value)\"></value></field>\n"
            + "</page>\n</XFDL>\n";

    public static void main(String[] args) throws Exception {
        VOD.initialize("function_example", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        XFDL xfdl = (XFDL) registry.lookupInterface("com.vexo.xfdl.XFDL", 0x01000300, 0, null, null);
        FunctionCallManager functions = (FunctionCallManager) registry.lookupInterface(
                "com.vexo.xfdl.FunctionCallManager", 0x01000300, 0, null, null);

        // 1. The package object is registered as a FunctionCall (version 1.1.0, from 1.0.0), with the manager's
        //    default listener as its criteria handler: the manager finds a package by package and function name.
        Twice twice = new Twice();
        registry.registerInterface(twice, "com.vexo.xfdl.FunctionCall", 0x01010300, 0x01000300, 0x01010300, 0,
                null, functions.getDefaultListener());
        // 2. Its functions: package, function, id (handed back to evaluate), flags (0x20: check the arguments
        //    against the parameters), parameters ("S": one string), version, description.
        functions.registerFunctionCall(twice, "example", "twice", 1, 0x20, "S", 0x01000300, "Doubles a number");

        // 3. Forms read from now on call it from their computes.
        FormNodeP form = xfdl.readFormFromString(FORM, 0);
        FormNodeP total = form.dereference("PAGE1.TOTAL.value", (short) 0, 0x10000);
        System.out.println("TOTAL = " + total.getLiteral());
        form.dereference("PAGE1.A.value", (short) 0, 0x10000).setLiteral("50");
        System.out.println("TOTAL after A = 50: " + total.getLiteral());
        form.destroy();

        // 4. Done with the package: its functions go, then its registration.
        functions.deregisterFunctionCall(twice, "example", "twice");
        registry.deregisterInterface(twice);
    }
}
