import java.nio.file.Files;
import java.nio.file.Path;

/**
 * What the tests that read forms and drop them share: the form they read (forty fields whose values carry the
 * read's number, so that no two reads are the same) and the process's resident memory they watch.
 */
final class DropForms {
    private DropForms() {}

    static final String NS = "http://www.tamberly.example/XFDL/6.5";

    /** A form of one page with forty fields, the values of the n-th read. */
    static String form(int n) {
        StringBuilder b = new StringBuilder();
        b.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XFDL xmlns=\"").append(NS).append("\" xmlns:xfdl=\"")
                .append(NS).append("\" version=\"6.5\">\n<globalpage sid=\"global\"><global sid=\"global\"/></globalpage>\n")
                .append("<page sid=\"PAGE1\">\n<global sid=\"global\"/>\n");
        for (int i = 0; i < 40; ++i)
            b.append("<field sid=\"F").append(i).append("\"><value>value ").append(n).append(' ').append(i)
                    .append("</value></field>\n");
        return b.append("</page>\n</XFDL>\n").toString();
    }

    /** The process's resident memory in KiB (VmRSS of /proc/self/status). */
    static long residentKib() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
        throw new IllegalStateException("no VmRSS");
    }
}
