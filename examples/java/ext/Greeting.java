package ext;

/**
 * A Java extension of the installation: an object that the system knows as an action
 * event (com.Tamberly.event.ActionEvent), whose command it keeps and gives back greeted.
 *
 * <p>ClassInfo names the interface it implements; the marker VQSObject says it belongs to
 * the newer package form. The system calls its methods by their Java names.
 */
public class Greeting implements com.Tamberly.ClassInfo, com.Tamberly.VQSObject {
    private String command = "";

    public Greeting() {}

    @Override
    public String getLowestInterfaceName() {
        return "com.Tamberly.event.ActionEvent";
    }

    public String getCommand() {
        return "Hello from Java, " + command;
    }

    public void setCommand(String command) {
        this.command = command;
    }
}
