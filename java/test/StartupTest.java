import com.Tamberly.VOD;
import com.vexo.vod;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Starts the system from Java. "unbound": the configuration names no installation for
 * the program, so every initialize throws IllegalStateException with the start-up's
 * report. "bound": the configuration names the staged installation for API version 6.*;
 * both class names start (and start again) without an exception, the debug log shows
 * that the core ran its whole start-up and attached to this program's VM, and a later start-up for another API version,
 * which the start-up refuses without a report, throws as well. The debug log is written
 * to the folder named by the system property "tamberly.logdir".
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

    private static void expectThrowsStartingWith(String what, Call call, String start) {
        try {
            call.run();
            fail(what + ": no exception");
        } catch (IllegalStateException e) {
            if (e.getMessage() == null || !e.getMessage().startsWith(start)) {
                fail(what + ": message [" + e.getMessage() + "], expected it to start with [" + start + "]");
            }
        }
    }

    /** The debug log files of the folder: removed before the start, read after it. */
    private static DirectoryStream<Path> logFiles(Path folder) throws IOException {
        return Files.newDirectoryStream(folder, "*.log");
    }

    private static void clearLogs(Path folder) {
        try (DirectoryStream<Path> logs = logFiles(folder)) {
            for (Path log : logs) {
                Files.delete(log);
            }
        } catch (IOException e) {
            fail("cannot clear the debug log folder " + folder + ": " + e);
        }
    }

    private static String readLogs(Path folder) {
        StringBuilder text = new StringBuilder();
        try (DirectoryStream<Path> logs = logFiles(folder)) {
            for (Path log : logs) {
                text.append(Files.readString(log));
            }
        } catch (IOException e) {
            fail("cannot read the debug log folder " + folder + ": " + e);
        }
        return text.toString();
    }

    private static void expectNotStarted(String message) {
        Call[] calls = {
            () -> VOD.getInstance(), () -> vod.getInstance(), () -> VOD.getGlobalVQX(), () -> vod.VQSGetGlobalVQX(),
            () -> VOD.getProgramName(), () -> vod.GetProgramVersion(), () -> VOD.findRGB("red"),
            () -> VOD.getVQSClassName(new Object(), "x"), () -> com.Tamberly.marshal.Marshaller.getInstance(),
            () -> com.vexo.marshal.Marshaller.getInstance(),
        };
        for (int i = 0; i < calls.length; ++i) {
            expectThrows("call " + i + " before start-up", calls[i], message);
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
        String folder = System.getProperty("tamberly.logdir");
        if (folder == null) {
            fail("the system property tamberly.logdir names no debug log folder");
            folder = ".";
        }
        Path logDir = Paths.get(folder);
        clearLogs(logDir); // before the library is loaded and writes its first line
        // Before any start-up every toolkit and marshaller native throws the reason, in
        // both package forms, instead of answering null.
        String notStarted = "Initialization error: An API function call was made before calling VQSInitialize "
                + "(from Java: VOD.initialize or vod.VQSInitialize)";
        expectNotStarted(notStarted);
        if (mode.equals("unbound")) {
            expectThrows("vod.VQSInitialize", () -> vod.VQSInitialize("tb_java", "1.0", "6.5"), notFound);
            expectThrows("VOD.initialize", () -> VOD.initialize("tb_java", "1.0", "6.5"), notFound);
            expectThrows("VOD.initializeWithLocale",
                    () -> VOD.initializeWithLocale("tb_java", "1.0", "6.5", "en"), notFound);
            expectThrows("vod.VQSInitializeWithLocale null locale",
                    () -> vod.VQSInitializeWithLocale("tb_java", "1.0", "6.5", null), notFound);
            expectThrows("null API version", () -> VOD.initialize("tb_java", "1.0", null), invalid);
            expectThrows("null program name", () -> vod.VQSInitialize(null, "1.0", "6.5"), invalid);
            // A failed start-up leaves the system as unstarted as before.
            expectNotStarted(notStarted);
            if (readLogs(logDir).contains("API: Initialization starting")) {
                fail("the core started although no installation serves the program");
            }
        } else if (mode.equals("bound")) {
            expectStarts("VOD.initialize", () -> VOD.initialize("tb_java", "1.0", "6.5"));
            String log = readLogs(logDir);
            String[] started = {
                "API: Initialization starting with API version",
                "API: System Initialization Started",
                "API: Extension loading complete",
                // The core found the program's VM and attached to it, and the Java
                // side of the start-up ran on it.
                "API: Attached to the Java VM of the program (Sun VM ",
                "API: Java start-up complete on the program's VM",
            };
            for (String line : started) {
                if (!log.contains(line)) {
                    fail("the core did not start: no [" + line + "] in the debug log:\n" + log);
                }
            }
            expectStarts("vod.VQSInitialize again", () -> vod.VQSInitialize("tb_java", "1.0", "6.5"));
            expectStarts("vod.VQSInitializeWithLocale",
                    () -> vod.VQSInitializeWithLocale("tb_java", "1.0", "6.5", "en"));
            expectThrows("null version once bound", () -> VOD.initialize("tb_java", null, "6.5"), invalid);
            // No installation serves 7.0: the start-up registers the refusal instead of
            // reporting it, and the native still throws.
            expectThrowsStartingWith("another API version once bound",
                    () -> VOD.initialize("tb_java", "1.0", "7.0"),
                    "Initialization error: The API could not be initialized (status -1)");
        } else {
            fail("unknown mode '" + mode + "'");
        }
        System.out.println(failures == 0 ? "java start-up " + mode + ": all passed" : "java start-up " + mode + ": failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
