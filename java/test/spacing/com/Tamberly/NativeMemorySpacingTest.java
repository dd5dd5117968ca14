package com.Tamberly;

/**
 * The spacing of the collections that the native memory count brings by allocation, as a function of the pauses the
 * collectors recorded between them: each row is a run of recorded pauses (milliseconds of the collectors' time since
 * the collection before) and the spacing the binding keeps before each next collection. A pause is reckoned as the
 * longest of the recent ones, lowered by an eighth at each collection, so that under load (pauses that vary tenfold)
 * one short pause after long ones does not bring the next collection early.
 */
public final class NativeMemorySpacingTest {
    private static int passed;
    private static int failed;

    private static void check(boolean ok, String what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            System.out.println("FAILED " + what);
        }
    }

    /** The spacings (ms) kept after each recorded pause (ms), from a first collection that nothing spaced. */
    private static long[] spacings(long... pausesMs) {
        final long[] out = new long[pausesMs.length];
        long reckoned = 0;
        for (int i = 0; i < pausesMs.length; ++i) {
            reckoned = NativeMemory.reckonPause(reckoned, pausesMs[i] * 1_000_000L);
            out[i] = NativeMemory.spacing(reckoned) / 1_000_000L;
        }
        return out;
    }

    public static void main(String[] args) {
        final long most = NativeMemory.MOST_SPACING_NS / 1_000_000L;
        check(NativeMemory.PAUSE_SHARE == 200 && most == 2000, "a share of 1/200 and at most 2 s");
        final Object[][] rows = {
            {"no pauses keep no spacing", new long[] {0, 0}, new long[] {0, 0}},
            {"steady pauses: 200 times each", new long[] {5, 5, 5}, new long[] {1000, 1000, 1000}},
            // After a 10 ms pause the reckoning comes down by an eighth at each collection, not to the next
            // short pause at once (that would space the next at 200 ms).
            {"short pauses after a long one", new long[] {10, 1, 1, 1}, new long[] {2000, 1750, 1531, 1339}},
            {"a long pause after short ones", new long[] {1, 4}, new long[] {200, 800}},
            {"a pause whose share is past the most", new long[] {1, 30, 30}, new long[] {200, 2000, 2000}},
        };
        for (Object[] row : rows) {
            final long[] got = spacings((long[]) row[1]);
            check(java.util.Arrays.equals(got, (long[]) row[2]),
                    row[0] + ": " + java.util.Arrays.toString(got) + ", not " + java.util.Arrays.toString((long[]) row[2]));
        }
        // Many short pauses bring the reckoning down to them: the spacing follows a load that went.
        final long[] pauses = new long[40];
        java.util.Arrays.fill(pauses, 1);
        pauses[0] = 10;
        final long[] got = spacings(pauses);
        check(got[got.length - 1] == 200, "after 39 short pauses, 200 times the short one: " + got[got.length - 1]);
        System.out.println(passed + " passed, " + failed + " failed");
        if (failed != 0) System.exit(1);
    }
}
