import com.Tamberly.GenericInterface;
import com.Tamberly.OctetListHolder;
import com.Tamberly.ShortHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.VEXOProxy;
import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSObject;
import com.Tamberly.VQSObjectNativeProxy;
import com.Tamberly.VQSUserDataNativeProxy;
import com.Tamberly.error.VEXOException;
import com.Tamberly.event.ActionEvent;
import com.Tamberly.event.ActionEventNativeProxy;
import com.Tamberly.event.ActionListener;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.util.IdentifierFactory;
import com.Tamberly.vqx.VQX;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.ref.WeakReference;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Uses the system from Java through the generated natives of libjnibind: the registry,
 * typed values, errors as VEXOException, threads, data pools and a Java listener that C calls.
 * Prints "N passed, N failed" and exits non-zero on a failure. Arguments: libjnibind.so, a
 * scratch folder, libjnilegacy.so, and the library of the C side that fires listeners.
 */
public final class BindTest {
    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    private static void expectFailure(String what, Body body) {
        try {
            body.run();
            check(false, what + ": no exception");
        } catch (VEXOException e) {
            check(e.getMessage() != null && !e.getMessage().isEmpty(), what + ": the message is the error stack");
        } catch (Exception e) {
            check(false, what + ": " + e);
        }
    }

    private static void run(String what, Body body) {
        try {
            body.run();
        } catch (Exception e) {
            check(false, what + ": " + e);
            e.printStackTrace(System.out);
        }
    }

    /** What a Python one-liner prints (the reference for escapes and identifiers). */
    private static String python(String program, String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("python3", "-c", program));
        command.addAll(Arrays.asList(args));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out;
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            out = r.readLine();
        }
        if (p.waitFor() != 0 || out == null) {
            throw new IllegalStateException("python3 failed: " + out);
        }
        return out;
    }

    // The C side (fire_natives.cpp): the event answers GetCommand with the text; the action
    // listener that the typed value holds is fired with the event (a failure throws).
    private static native void answerCommand(ActionEvent event, String text) throws VEXOException;

    private static native int fireAction(VQSObject holder, ActionEvent event) throws VEXOException;

    private static native int fireActionOnThread(VQSObject holder, ActionEvent event) throws VEXOException;

    private static native int askListeningAsText(VQSObject holder) throws VEXOException;

    private static native int askListening(VQSObject holder, int type) throws VEXOException;

    /** A Java implementation of an interface whose C method names differ from the Java ones. */
    static final class Listening implements GenericInterface {
        @Override
        public com.Tamberly.vqx.VQX getVQX() {
            return null;
        }

        @Override
        public void registerListener(com.Tamberly.vqx.VQXListener listener, int eventType, int order) {}

        @Override
        public void deregisterListener(com.Tamberly.vqx.VQXListener listener, int eventType) {}

        @Override
        public void notifyListeners(com.Tamberly.vqx.VQXEvent event) {}

        @Override
        public boolean isListener(int eventType) {
            if (eventType < 0) {
                throw new IllegalArgumentException("no negative event types");
            }
            return eventType == 7;
        }
    }

    /** A listener that notes the command of every event it hears, and the event's class. */
    static final class Noting implements ActionListener {
        final List<String> heard = new ArrayList<>();
        final List<String> threads = new ArrayList<>();

        @Override
        public void actionPerformed(ActionEvent event) throws VEXOException {
            heard.add(event.getClass().getName() + " " + event.getCommand());
            threads.add(Thread.currentThread().getName());
        }
    }

    /** A listener that refuses every event. */
    static final class Refusing implements ActionListener {
        @Override
        public void actionPerformed(ActionEvent event) {
            throw new IllegalStateException("the listener refuses " + event.getClass().getSimpleName());
        }
    }

    /** Hands a new listener to C (the typed value holds it) and fires it from C. */
    private static WeakReference<Noting> handOver(VQSUserDataNativeProxy holder, ActionEvent event) throws Exception {
        Noting listener = new Noting();
        holder.setInterface(listener);
        check(holder.getInterface() == listener, "C gives back the Java object itself");
        check(fireAction(holder, event) == 0, "C fires the listener");
        check(fireAction(holder, event) == 0, "and fires it again");
        check(fireActionOnThread(holder, event) == 0, "and from a thread of its own");
        String expected = ActionEventNativeProxy.class.getName() + " submit \u00e9\uD83D\uDE00";
        check(listener.heard.equals(List.of(expected, expected, expected)),
                "the listener heard C's event: " + listener.heard);
        check(!listener.threads.get(2).equals(Thread.currentThread().getName()),
                "the third call on C's thread: " + listener.threads);
        return new WeakReference<>(listener);
    }

    /**
     * True once the object is collected (C gave back its reference), within a bounded wait. The program goes on
     * allocating, as programs do, and the collections its allocations bring clear the reference once nothing holds
     * the object: arrays of a MiB are large enough for the collector to place them with the old objects, so
     * collections of those come too, not only of the young ones.
     */
    private static boolean collected(WeakReference<?> ref) throws InterruptedException {
        final byte[][] window = new byte[32][];
        final long deadline = System.nanoTime() + 60_000_000_000L;
        for (int i = 0; ref.get() != null && System.nanoTime() < deadline; ++i) {
            window[i % window.length] = new byte[1 << 20];
            if (i % 256 == 255) Thread.sleep(1);
        }
        return ref.get() == null;
    }

    public static void main(String[] args) throws Exception {
        Path scratch = Path.of(args[1]);
        VOD.initialize("tb_jnibind", "1.0", "6.5");
        // The registry as a program reaches it: the toolkit's native, whose generated proxy
        // loads the binding's library itself.
        VQX registry = (VQX) VOD.getGlobalVQX();
        check(registry != null && registry.getClass().getName().equals("com.Tamberly.vqx.VQXNativeProxy"),
                "the registry as a generated proxy: " + registry);
        // The toolkit's own proxy is hand-written; its generated natives (allocateObject) are
        // reached through a second proxy of the same handle that holds no reference of its own.
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);

        // The registry through the marshaller, whose natives make plain ("Proxy") classes, in
        // both package forms; each answers look-ups.
        run("registry from the marshaller", () -> {
            Object fromMarshaller = com.Tamberly.marshal.Marshaller.getInstance().GIGetVQX();
            check(fromMarshaller instanceof com.Tamberly.vqx.VQXProxy, "the marshaller's registry: " + fromMarshaller);
            check(((VQX) fromMarshaller).lookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, null)
                    instanceof DataPoolManager, "a look-up on the marshaller's registry");
            Object older = com.vexo.marshal.Marshaller.getInstance().GIGetVQX();
            check(older instanceof com.vexo.vqx.VQXProxy, "the older marshaller's registry: " + older);
        });

        // Registry: look-ups, the name list, a failing look-up as an exception.
        run("registry", () -> {
            ShortHolder match = new ShortHolder((short) 7);
            GenericInterface pools = registry.lookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, match);
            check(pools instanceof DataPoolManager, "the data pool manager: " + pools);
            check(registry.lookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, null) != null,
                    "a null holder is skipped");
            List<String> names = Arrays.asList(registry.getInterfaceNameList());
            check(names.contains("com.vexo.io.DataPoolManager"), "the name list: " + names);
            check(((VQSObjectNativeProxy) registry).queryInterface("com.vexo.vqx.VQX") != null, "queryInterface");
            check(registry.lookupInterface("com.vexo.NoSuchInterface", 0x01000300, 0, null, null) == null,
                    "an unknown interface: none");
        });
        expectFailure("queryInterface of a null name", () -> ((VQSObjectNativeProxy) registry).queryInterface(null));

        // Typed values: text unchanged both ways, a string holding U+0000 refused.
        run("typed values", () -> {
            VQSObject made = vod.allocateObject("com.vexo.VQSUserData", 0x01000300, 0, 0);
            check(made instanceof VQSUserDataNativeProxy, "a typed value as a generated proxy: " + made);
            VQSUserDataNativeProxy value = (VQSUserDataNativeProxy) made;
            String text = "a\uD83D\uDE00\u00e9";
            value.setString(text);
            check(text.equals(value.getString()), "text unchanged: " + value.getString());
            expectFailure("a string holding U+0000", () -> value.setString("a\u0000b"));
            try {
                value.setString("a\u0000b");
            } catch (VEXOException e) {
                check(e.getErrorSystem() != null, "the exception carries the thread's error system");
                check(e.getMessage().contains("Invalid Parameters.")
                        && e.getMessage().contains("Java_com_Tamberly_VQSUserDataNativeGenProxy_setString"),
                        "the message is the stack, the native's id named by its export: " + e.getMessage());
                check(e.getMessage().contains("a string argument holds U+0000 (at unit 1)"),
                        "the refusal says why: " + e.getMessage());
            }
            check(text.equals(value.getString()), "a refused text changes nothing");
            value.setLong(-123456);
            check(value.getLong() == -123456, "a long");
            value.setBoolean(true);
            check(value.getBoolean(), "a boolean true");
            value.setBoolean(false);
            check(!value.getBoolean(), "a boolean false");
            byte[] bytes = {0, 1, (byte) 0xFF, 42};
            value.setOctetList(false, bytes);
            bytes[0] = 99; // the value keeps its own copy
            check(Arrays.equals(new byte[] {0, 1, (byte) 0xFF, 42}, value.getOctetList(true)), "octets copied");
            check(value.getOctetList(true).length == 4, "octets");
            VQSObject[] list = {registry, null, value};
            value.setObjectList(list);
            VQSObject[] back = value.getObjectList();
            check(back != null && back.length == 3 && back[1] == null, "an object list with a null entry");
        });

        // Data pools: bytes written through a file pool are what an independent reader sees.
        run("data pools", () -> {
            DataPoolManager manager = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            Path file = scratch.resolve("pool.bin");
            DataPool pool = manager.openFile(file.toString(), "wb");
            byte[] data = new byte[300];
            for (int i = 0; i < data.length; ++i) {
                data[i] = (byte) (i * 7);
            }
            check(pool.write(data, 3, 100) == 100, "items written");
            expectFailure("a write past the array", () -> pool.write(data, 3, 101));
            expectFailure("a negative count", () -> pool.write(data, 1, -1));
            expectFailure("a null array", () -> pool.write(null, 1, 1));
            pool.close();
            check(((VEXOProxy) pool).Proxy_GetCObject() == 0, "a closed pool's proxy holds nothing");
            expectFailure("a closed pool", () -> pool.tell());
            check(Arrays.equals(data, Files.readAllBytes(file)), "the file holds the bytes");

            DataPool in = manager.openFile(file.toString(), "rb");
            OctetListHolder holder = new OctetListHolder(new byte[10]);
            check(in.read(holder, 2, 5) == 5, "items read");
            check(Arrays.equals(Arrays.copyOf(data, 10), holder.value), "bytes read");
            expectFailure("a read past the array", () -> in.read(holder, 2, 6));
            expectFailure("a null holder", () -> in.read(null, 1, 1));
            check(!in.eof(), "not at the end");
            in.seek(0, 2);
            in.getc();
            check(in.eof(), "at the end");
            in.close();
        });

        // Escapes and identifiers against Python's standard library.
        run("escapes", () -> {
            GenericInterface utils = registry.lookupInterface("com.vexo.APIUtils", 0x01000300, 0, null, null);
            com.Tamberly.APIUtils u = (com.Tamberly.APIUtils) utils;
            // Python keeps "~" whatever the safe set; kind 1 escapes it.
            check("%7E".equals(u.addEscapes("~", 1)), "kind 1 escapes ~");
            String text = "a b&c/d?e=f+g\u00e9$-_.!*'(),;%";
            String plus = python("import sys,urllib.parse;print(urllib.parse.quote_plus(sys.argv[1], safe=\"$-_.!*'(),\"))", text);
            check(plus.equals(u.addEscapes(text, 1)), "kind 1 as quote_plus: " + u.addEscapes(text, 1) + " vs " + plus);
            String quoted = python("import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1], safe=\"!*'();/?:@&=+$,\"))", text);
            check(quoted.equals(u.addEscapes(text, 5)), "kind 5 as quote: " + u.addEscapes(text, 5) + " vs " + quoted);
            check(text.equals(u.removeEscapes(u.addEscapes(text, 1), 1)), "escapes removed");
            expectFailure("escapes of null", () -> u.addEscapes(null, 1));
        });
        run("identifiers", () -> {
            IdentifierFactory ids = (IdentifierFactory) registry.lookupInterface("com.vexo.util.IdentifierFactory",
                    0x01000300, 0, null, null);
            String id = ids.getUUID(true);
            String norm = python("import sys,uuid;print(uuid.UUID(sys.argv[1]))", id);
            check(norm.equalsIgnoreCase(id.replaceAll("[{}]", "")), "a UUID as Python reads it: " + id);
        });

        // Threads: many calls at once on one typed value.
        run("threads", () -> {
            VQSUserDataNativeProxy value = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            value.setLong(77);
            AtomicInteger wrong = new AtomicInteger();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < 8; ++t) {
                Thread th = new Thread(() -> {
                    for (int i = 0; i < 2000; ++i) {
                        try {
                            if (value.getLong() != 77) wrong.incrementAndGet();
                        } catch (VEXOException e) {
                            wrong.incrementAndGet();
                        }
                    }
                });
                threads.add(th);
                th.start();
            }
            for (Thread th : threads) {
                th.join();
            }
            check(wrong.get() == 0, "calls on several threads: " + wrong.get() + " wrong");
        });

        // Listeners: a Java ActionListener handed to C (a typed value holds it) is called when C
        // fires it, through the listener's C function and the proxy class of its interface; what
        // it throws comes back to C as the call's failure with the exception in the error
        // records; once C lets go of it, nothing keeps the Java object.
        System.load(args[3]);
        run("listeners", () -> {
            VQSObject made = vod.allocateObject("com.Tamberly.event.ActionEvent", 0x01000300, 0, 0);
            check(made instanceof ActionEventNativeProxy, "an action event as a generated proxy: " + made);
            ActionEvent event = (ActionEvent) made;
            answerCommand(event, "submit \u00e9\uD83D\uDE00");
            check("submit \u00e9\uD83D\uDE00".equals(event.getCommand()), "the event's command: " + event.getCommand());
            VQSUserDataNativeProxy holder = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            WeakReference<Noting> first = handOver(holder, event);

            holder.setInterface(new Refusing());
            check(collected(first), "a listener C no longer holds is collected");
            try {
                fireAction(holder, event);
                check(false, "a refusing listener: no failure");
            } catch (VEXOException e) {
                check(e.getMessage().contains("java.lang.IllegalStateException: the listener refuses"),
                        "the listener's exception in C's error records: " + e.getMessage());
            }

            // C's GIIsListener reaches the Java method isListener, its boolean both ways.
            holder.setInterface(new Listening());
            check(askListening(holder, 7) == 0, "C hears yes (0) from isListener");
            check(askListening(holder, 8) == -1, "C hears no (-1) from isListener");
            try {
                askListening(holder, -1);
                check(false, "a throwing isListener: no failure");
            } catch (VEXOException e) {
                check(e.getMessage().contains("no negative event types"), "what isListener threw: " + e.getMessage());
            }
            // A request whose signature is not the Java declaration's reaches no method.
            try {
                askListeningAsText(holder);
                check(false, "a request of another signature: no failure");
            } catch (VEXOException e) {
                check(e.getMessage().contains("com.Tamberly.GenericInterface.isListener(I)Z called as "
                        + "(I)Ljava/lang/String;"), "the declared and the requested signature: " + e.getMessage());
            }

            WeakReference<Noting> second = handOver(holder, event);
            holder.clear();
            check(collected(second), "a listener is collected once C releases it");
            expectFailure("a cleared typed value holds no object", holder::getInterface);
        });

        check(VQSObjectNativeProxy.class.isAssignableFrom(registry.getClass()), "every proxy can query");

        // The older package through libjnilegacy: proxies and exceptions of com.vexo.
        run("older package", () -> {
            com.vexo.vqx.VQX oldRegistry = (com.vexo.vqx.VQX) com.vexo.vod.VQSGetGlobalVQX();
            check(oldRegistry instanceof com.vexo.vqx.VQXNativeProxy, "the older registry: " + oldRegistry);
            check(oldRegistry.LookupInterface("com.vexo.io.DataPoolManager", 0x01000300, 0, null, null)
                    instanceof com.vexo.io.DataPoolManager, "an older data pool manager");
            com.vexo.VODNativeProxy oldVod = new com.vexo.VODNativeProxy();
            oldVod.Proxy_SetCObject(vod.Proxy_GetCObject(), false);
            com.vexo.VQSUserDataNativeProxy value = (com.vexo.VQSUserDataNativeProxy) oldVod.AllocateObject(
                    "com.vexo.VQSUserData", 0x01000300, 0, 0);
            value.SetString("older");
            check("older".equals(value.GetString()), "older text");
            try {
                value.SetString("a\u0000b");
                check(false, "older: no exception");
            } catch (com.vexo.error.VEXOException e) {
                check(e.getMessage().contains("Java_com_vexo_VQSUserDataNativeGenProxy_SetString"),
                        "the older native's id named by its export: " + e.getMessage());
            }
        });
        Tally.finish();
    }
}
