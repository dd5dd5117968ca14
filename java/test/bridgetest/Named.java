package bridgetest;

/** Names its interface itself instead of implementing it. */
public class Named implements com.Tamberly.ClassInfo, com.Tamberly.VQSObject {
    public String getLowestInterfaceName() {
        return "bridgetest.Service";
    }
}
