import com.Tamberly.VOD;
import com.vexo.vod;

/**
 * Starts the system from Java. "unbound": the configuration names no installation for
 * the program, so every initialize throws IllegalStateException with the start-up's
 * report. "bound": the configuration names the staged installation; both class names
 * start (and start again) without an exception.
 */
public final class StartupTest {
    private static int failures;

    interface Call {
        void run();
    }

    private static void expectThrows(String what, Call call, String message) {
        try {
            call.run();
            fail(what + ": no exception");
        } catch (IllegalStateException e) {
            if (!message.equals(e.getMessage())) {
                fail(what + ": message [" + e.getMessage() + "], expected [" + message + "]");
            }
        }
    }

    private static void expectStarts(String what, Call call) {
        try {
            call.run();
        } catch (RuntimeException e) {
            fail(what + ": " + e);
        }
    }

    private static void fail(String text) {
        System.err.println("FAILED " + text);
        failures++;
    }

    public static void main(String[] args) {
        String mode = args.length > 0 ? args[0] : "";
        String notFound = "Initialization error: Could not find a version of the API to bind to.\n"
                + "   Program name: tb_java\n   Program version: 1.0\n   API version: 6.5";
        String invalid = "Initialization error: Invalid parameters passed to VQSInitialize";
        if (mode.equals("unbound")) {
            expectThrows("vod.VQSInitialize", () -> vod.VQSInitialize("tb_java", "1.0", "6.5"), notFound);
            expectThrows("VOD.initialize", () -> VOD.initialize("tb_java", "1.0", "6.5"), notFound);
            expectThrows("VOD.initializeWithLocale",
                    () -> VOD.initializeWithLocale("tb_java", "1.0", "6.5", "en"), notFound);
            expectThrows("vod.VQSInitializeWithLocale null locale",
                    () -> vod.VQSInitializeWithLocale("tb_java", "1.0", "6.5", null), notFound);
            expectThrows("null API version", () -> VOD.initialize("tb_java", "1.0", null), invalid);
            expectThrows("null program name", () -> vod.VQSInitialize(null, "1.0", "6.5"), invalid);
        } else if (mode.equals("bound")) {
            expectStarts("VOD.initialize", () -> VOD.initialize("tb_java", "1.0", "6.5"));
            expectStarts("vod.VQSInitialize again", () -> vod.VQSInitialize("tb_java", "1.0", "6.5"));
            expectStarts("vod.VQSInitializeWithLocale",
                    () -> vod.VQSInitializeWithLocale("tb_java", "1.0", "6.5", "en"));
            expectThrows("null version once bound", () -> VOD.initialize("tb_java", null, "6.5"), invalid);
        } else {
            fail("unknown mode '" + mode + "'");
        }
        System.out.println(failures == 0 ? "java start-up " + mode + ": all passed" : "java start-up " + mode + ": failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
