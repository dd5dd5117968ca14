import com.Tamberly.VOD;
import com.Tamberly.marshal.MarshalParameter;
import com.Tamberly.marshal.MarshalParameterProxy;
import com.Tamberly.marshal.MarshalRequestProxy;
import com.Tamberly.marshal.MarshalTypeProxy;
import com.Tamberly.marshal.Marshaller;
import com.Tamberly.marshal.MarshallerProxy;

/**
 * A Java program that starts the system and runs a method of an object implemented in C.
 *
 * <p>VOD.initialize loads the API library and starts the system, which attaches to this
 * program's Java VM. The marshaller makes a marshal type (an object of the system written
 * in C) and a request that runs the type's method "SetTypeID" by name with one unsigned
 * long argument; the type then reports the new id through its own method.
 */
public final class MarshalExample {
    private MarshalExample() {}

    public static void main(String[] args) {
        VOD.initialize("tb_marshal_example", "1.0", "6.5");
        MarshallerProxy marshaller = Marshaller.getInstance();
        MarshalTypeProxy type = marshaller.CreateType();
        System.out.println("type id before: " + type.GetTypeID());

        MarshalRequestProxy request = marshaller.CreateRequest(type, "com.vexo.marshal.MarshalType", "SetTypeID");
        // An argument named "id", passed by value (flag 1).
        MarshalParameterProxy id = (MarshalParameterProxy) request.NewArg2("id", 1);
        id.SetUnsignedLongValue(11);
        request.SetArgList(new MarshalParameter[] {id});
        request.RunOperation(0);
        System.out.println("ran " + request.GetClassName() + "." + request.GetOperation());
        System.out.println("type id after: " + type.GetTypeID());

        // Each proxy holds a native object until it is given up.
        for (Object proxy : new Object[] {id, request, type, marshaller}) VOD.ClearProxy(proxy);
    }
}
