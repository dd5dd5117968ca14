import com.Tamberly.VOD;
import com.Tamberly.marshal.MarshalParameter;
import com.Tamberly.marshal.MarshalParameterProxy;
import com.Tamberly.marshal.MarshalRequestProxy;
import com.Tamberly.marshal.MarshalTypeProxy;
import com.Tamberly.marshal.Marshaller;
import com.Tamberly.marshal.MarshallerProxy;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

/**
 * Starts the staged installation from Java and builds and runs marshal requests through
 * the marshal classes' natives: a request on an object implemented in C, parameter values
 * both ways, proxies of the caller's package, errors as exceptions.
 */
public final class MarshalTest {
    private static int failures;

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("FAILED " + what);
            ++failures;
        }
    }

    private static MarshalTypeProxy type(MarshallerProxy m, int id) {
        MarshalTypeProxy t = m.CreateType();
        t.SetTypeID(id);
        return t;
    }

    public static void main(String[] args) throws Exception {
        VOD.initialize("tb_java", "1.0", "6.5");
        MarshallerProxy m = Marshaller.getInstance();
        check(m != null, "the marshaller");
        // Proxies of the caller's package.
        Object old = com.vexo.marshal.Marshaller.getInstance();
        check(old instanceof com.vexo.marshal.MarshallerProxy, "the older package's marshaller: " + old);
        check(m != old, "one proxy per conversion");

        // The first uses of the parameter array class, from several threads at once.
        MarshalRequestProxy shared = m.CreateRequestByID(1, 1);
        shared.SetArgList(new MarshalParameter[] {shared.NewArg()});
        final int n = 8;
        CountDownLatch go = new CountDownLatch(1);
        List<Thread> threads = new ArrayList<>();
        final MarshalParameter[][] seen = new MarshalParameter[n][];
        for (int i = 0; i < n; ++i) {
            final int k = i;
            Thread t = new Thread(() -> {
                try {
                    go.await();
                    seen[k] = shared.GetArgList();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            });
            threads.add(t);
            t.start();
        }
        go.countDown();
        for (Thread t : threads) t.join();
        for (int i = 0; i < n; ++i) {
            check(seen[i] != null && seen[i].length == 1 && seen[i][0] instanceof MarshalParameterProxy,
                    "concurrent GetArgList " + i);
        }

        // A request on an object implemented in C: a marshal type's SetTypeID.
        MarshalTypeProxy target = m.CreateType();
        MarshalRequestProxy r = m.CreateRequest(target, "com.vexo.marshal.MarshalType", "SetTypeID");
        check(r != null && "SetTypeID".equals(r.GetOperation()), "the request");
        MarshalParameterProxy in = (MarshalParameterProxy) r.NewArg2("id", 1);
        in.SetUnsignedLongValue(7);
        r.SetArgList(new MarshalParameter[] {in});
        r.RunOperation(0);
        check(target.GetTypeID() == 7, "the C method ran: " + target.GetTypeID());

        // Values both ways.
        MarshalParameterProxy b = (MarshalParameterProxy) r.NewArg();
        b.SetBooleanValue(true);
        check(b.GetBooleanValue(), "true crosses as true");
        MarshalParameterProxy f = (MarshalParameterProxy) r.NewArg();
        f.SetBooleanValue(false);
        check(!f.GetBooleanValue(), "false crosses as false");
        MarshalParameterProxy c = (MarshalParameterProxy) r.NewArg();
        c.SetCharValue((char) 0xE9);
        check(c.GetCharValue() == (char) 0x00E9, "a char comes back zero-extended: " + (int) c.GetCharValue());
        MarshalParameterProxy s = (MarshalParameterProxy) r.NewArg();
        check(s.GetName() == null, "no name");
        s.SetStringValue("\u00e9\u20ac\ud83d\ude00");
        check("\u00e9\u20ac\ud83d\ude00".equals(s.GetStringValue()), "a string round trip");
        MarshalParameterProxy o = (MarshalParameterProxy) r.NewArg();
        o.SetOctetSequenceValue(new byte[] {0, -1, 7});
        byte[] bytes = o.GetOctetSequenceValue();
        check(bytes.length == 3 && bytes[1] == -1 && bytes[2] == 7, "octets");

        // SetArgList(null): no arguments; lists of the caller's package.
        r.SetArgList(null);
        check(r.GetArgList().length == 0, "SetArgList(null) empties the list");
        r.SetArgList(new MarshalParameter[] {b, c});
        MarshalParameter[] list = r.GetArgList();
        check(list.length == 2 && list instanceof com.Tamberly.marshal.MarshalParameter[]
                && list[0] instanceof com.Tamberly.marshal.MarshalParameterProxy, "the newer package's list");

        // A failure reaches Java as the system's exception.
        MarshalRequestProxy bad = m.CreateRequest(target, "com.vexo.marshal.MarshalType", "NoSuchOperation");
        try {
            bad.RunOperation(0);
            check(false, "an unknown operation throws");
        } catch (Throwable e) {
            check(e instanceof com.Tamberly.error.VEXOException, "the newer package's exception: " + e);
        }

        // ClearProxy gives the native object up once.
        VOD.ClearProxy(target);
        check(target.Proxy_GetCObject() == 0, "the handle is 0");
        VOD.ClearProxy(target);
        try {
            target.GetTypeID();
            check(false, "a cleared proxy throws");
        } catch (Throwable e) {
            check(e instanceof com.Tamberly.error.VEXOException, "a cleared proxy: " + e);
        }
        System.out.println(failures == 0 ? "marshal: all passed" : "marshal: failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}
