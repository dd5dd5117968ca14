import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSUserDataNativeProxy;

/**
 * The cost of a generated native against a bare JNI function making the same C call
 * (VQUDGetLong on one typed value), both timed in one run. Arguments: libjnibind.so and the
 * peer's library. Prints the time per call of each and their ratio.
 */
public final class JniBench {
    private static native long objectOf(Object proxy);

    private static native void release(long object);

    private static native int bareGetLong(long object);

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        System.load(args[1]);
        VOD.initialize("tb_jnibind_bench", "1.0", "6.5");
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);
        VQSUserDataNativeProxy value = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                0x01000300, 0, 0);
        value.setLong(5);
        long object = objectOf(value);
        final int n = 2_000_000;
        long sink = 0;
        double bestNative = Double.MAX_VALUE;
        double bestBare = Double.MAX_VALUE;
        for (int round = 0; round < 7; ++round) {
            long t0 = System.nanoTime();
            for (int i = 0; i < n; ++i) {
                sink += value.getLong();
            }
            long t1 = System.nanoTime();
            for (int i = 0; i < n; ++i) {
                sink += bareGetLong(object);
            }
            long t2 = System.nanoTime();
            bestNative = Math.min(bestNative, (t1 - t0) / (double) n);
            bestBare = Math.min(bestBare, (t2 - t1) / (double) n);
        }
        release(object);
        System.out.printf("generated native %.1f ns/call, bare JNI %.1f ns/call, ratio %.2f (%d)%n", bestNative,
                bestBare, bestNative / bestBare, sink % 2);
    }
}
