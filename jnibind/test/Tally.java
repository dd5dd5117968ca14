/**
 * The counts of a test program's checks: a failed check is printed as it fails ("FAILED what", which fails the
 * test), and the program ends with "N passed, N failed" and a non-zero status on a failure.
 */
final class Tally {
    private Tally() {}

    private static int passed;
    private static int failed;

    static void check(boolean ok, String what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED " + what);
        }
    }

    /** Prints the counts and ends the program: status 0 when no check failed, 1 otherwise. */
    static void finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
