import com.Tamberly.VOD;
import com.vexo.vod;

/**
 * The toolkit's queries from Java, in both package forms, on the staged installation
 * started by this program: the program's name and versions as it gave them, the version
 * number the API library reports (first argument), the attribution text, colours by
 * name, and an unknown colour as the system's exception of the caller's package.
 */
public final class ToolkitTest {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("FAILED " + what);
            ++failures;
        }
    }

    public static void main(String[] args) {
        VOD.initialize("tb_java", "1.0", "6.5");
        check("tb_java".equals(VOD.getProgramName()) && "tb_java".equals(vod.GetProgramName()),
                "program name: " + VOD.getProgramName());
        check("1.0".equals(VOD.getProgramVersion()) && "1.0".equals(vod.GetProgramVersion()),
                "program version: " + VOD.getProgramVersion());
        check("6.5".equals(VOD.getMinimumAPIVersion()) && "6.5".equals(vod.GetMinimumAPIVersion()),
                "API version: " + VOD.getMinimumAPIVersion());
        int version = Integer.decode(args[0]);
        check(VOD.getVODVersion() == version && vod.VQSGetVODVersion() == version,
                "toolkit version: " + Integer.toHexString(VOD.getVODVersion()));
        String notices = VOD.getLicenseAttributions();
        check(notices != null && !notices.isEmpty() && notices.equals(vod.GetLicenseAttributions()),
                "attributions: " + notices);
        check(VOD.findRGB("red") == 0xFF0000 && vod.FindRGB("navy") == 0x000080,
                "colours: " + Integer.toHexString(VOD.findRGB("red")));
        try {
            VOD.findRGB("no such colour");
            check(false, "an unknown colour throws");
        } catch (Throwable e) {
            check(e instanceof com.Tamberly.error.VEXOException && e.getMessage() != null
                    && !e.getMessage().isEmpty(), "the newer package's exception with the error stack: " + e);
        }
        try {
            vod.FindRGB("no such colour");
            check(false, "an unknown colour throws (older package)");
        } catch (Throwable e) {
            check(e instanceof com.vexo.error.VEXOException, "the older package's exception: " + e);
        }
        System.out.println(failures == 0 ? "toolkit: all passed" : "toolkit: failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
