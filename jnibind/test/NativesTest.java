import com.Tamberly.DictionaryIterator;
import com.Tamberly.DictionaryLockHolder;
import com.Tamberly.GenericInterface;
import com.Tamberly.GenericInterfaceListHolder;
import com.Tamberly.MIMEManager;
import com.Tamberly.ObjectDictionary;
import com.Tamberly.StringDictionary;
import com.Tamberly.StringDictionaryIterator;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VEXOProxy;
import com.Tamberly.VOD;
import com.Tamberly.VODNativeProxy;
import com.Tamberly.VQSObject;
import com.Tamberly.VQSUserDataNativeProxy;
import com.Tamberly.error.VEXOException;
import com.Tamberly.i18n.LocalizationManager;
import com.Tamberly.io.DataPool;
import com.Tamberly.io.DataPoolManager;
import com.Tamberly.stream.InputDataStream;
import com.Tamberly.util.VotingManager;
import com.Tamberly.util.VotingMember;
import com.Tamberly.vqx.VQX;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The natives of dictionary walks, string lists, character reads, pool copies, MIME
 * parameters, votes and the location names of the natives' ids, through libjnibind (and
 * the older package through libjnilegacy). Prints "N passed, N failed" and exits non-zero
 * on a failure. Arguments: libjnibind.so, a scratch folder, libjnilegacy.so.
 */
public final class NativesTest {
    interface Body {
        void run() throws Exception;
    }

    private static void check(boolean ok, String what) {
        Tally.check(ok, what);
    }

    /** The exception's message (the error stack), or a failed check when nothing was thrown. */
    private static String failure(String what, Body body) {
        try {
            body.run();
            check(false, what + ": no exception");
        } catch (VEXOException e) {
            check(e.getMessage() != null && !e.getMessage().isEmpty(), what + ": the message is the error stack");
            return e.getMessage() == null ? "" : e.getMessage();
        } catch (Exception e) {
            check(false, what + ": " + e);
        }
        return "";
    }

    private static void run(String what, Body body) {
        try {
            body.run();
        } catch (Exception e) {
            check(false, what + ": " + e);
            e.printStackTrace(System.out);
        }
    }

    /** What a Python program prints on its first line. */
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

    /** Whether `body` finishes on another thread within the time (a locked entry keeps it waiting). */
    private static boolean finishes(Body body, long millis) throws InterruptedException {
        Thread t = new Thread(() -> {
            try {
                body.run();
            } catch (Exception e) {
                System.out.println("on another thread: " + e);
            }
        });
        t.setDaemon(true);
        t.start();
        t.join(millis);
        return !t.isAlive();
    }

    private static Thread started(Body body) {
        Thread t = new Thread(() -> {
            try {
                body.run();
            } catch (Exception e) {
                System.out.println("on another thread: " + e);
            }
        });
        t.setDaemon(true);
        t.start();
        return t;
    }

    /** A voting member written in Java: it scores every vote with its own number. */
    static final class Scoring implements VotingMember {
        final int score;
        VQSObject electable;
        final List<Integer> lost = new ArrayList<>();
        final List<String> asked = new ArrayList<>();

        Scoring(int score) {
            this.score = score;
        }

        @Override
        public int castVote(int voteId, String voteName, VQSObject[] data) {
            asked.add(voteName + " " + (data == null ? -1 : data.length));
            return score;
        }

        @Override
        public VQSObject getElectedObject(int voteId) {
            return electable;
        }

        @Override
        public void setElectableObject(VQSObject electable) {
            this.electable = electable;
        }

        @Override
        public void notElected(int voteId) {
            lost.add(voteId);
        }

        @Override
        public VQSObject getElectableObject() {
            return electable;
        }
    }

    public static void main(String[] args) throws Exception {
        Path scratch = Path.of(args[1]);
        VOD.initialize("tb_jnibind_natives", "1.0", "6.5");
        VQX registry = (VQX) VOD.getGlobalVQX();
        // The toolkit's generated natives (allocateObject) on a second proxy of the toolkit's
        // handle: the toolkit's own proxy is the hand-written VOD, which does not declare them.
        VODNativeProxy vod = new VODNativeProxy();
        vod.Proxy_SetCObject(VOD.getInstance().Proxy_GetCObject(), false);

        // Object dictionaries: the walk in insertion order, and entry locks that live
        // exactly as long as somebody holds the lock.
        run("dictionary walks and locks", () -> {
            ObjectDictionary d = (ObjectDictionary) vod.allocateObject("com.vexo.ObjectDictionary", 0x01010300, 0, 0);
            d.setKeysetType(2);
            for (String k : new String[] {"a", "b", "c"}) {
                VQSUserDataNativeProxy v = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                        0x01000300, 0, 0);
                v.setString("item " + k);
                d.setItem(k, v);
            }
            DictionaryIterator it = d.getForwardIterator();
            StringHolder key = new StringHolder("stale");
            List<String> keys = new ArrayList<>();
            List<String> items = new ArrayList<>();
            VQSObject item;
            while ((item = it.getNext(key)) != null) {
                keys.add(key.value);
                items.add(((VQSUserDataNativeProxy) item).getString());
            }
            check(keys.equals(List.of("a", "b", "c")), "keys in insertion order: " + keys);
            check(items.equals(List.of("item a", "item b", "item c")), "items: " + items);
            check(key.value == null, "past the end the key holder receives null");
            check(d.getForwardIterator().getNext(null) != null, "a walk without a key holder still steps");

            // A held lock keeps the entry: a removal on another thread waits for it.
            DictionaryIterator locking = d.getForwardIterator();
            DictionaryLockHolder lock = new DictionaryLockHolder();
            StringHolder lockedKey = new StringHolder();
            check(locking.getNextWithLock(lockedKey, lock) != null && "a".equals(lockedKey.value),
                    "the first entry with its lock");
            check(lock.value != null, "the lock in its holder");
            Thread removal = started(() -> d.removeItem("a"));
            removal.join(300);
            check(removal.isAlive(), "a removal waits while the lock is held");
            d.releaseLock(lock.value);
            removal.join(10000);
            check(!removal.isAlive(), "the removal goes on once the lock is given back");

            // No lock holder: nobody could give the lock back, so the entry is not kept locked.
            check(d.getForwardIterator().getNextWithLock(null, null) != null, "a walk with locks, no holders");
            check(finishes(() -> d.removeItem("b"), 10000), "getNextWithLock without a holder leaves no entry locked");
            check(d.getItemWithLock("c", null) != null, "getItemWithLock without a holder gives the item");
            check(finishes(() -> d.removeItem("c"), 10000), "getItemWithLock without a holder leaves no entry locked");
            check(d.getSize() == 0, "every item removed: " + d.getSize());
            DictionaryLockHolder none = new DictionaryLockHolder();
            check(d.getItemWithLock("nothing", none) == null && none.value == null, "no item, no lock");
        });

        // String dictionaries: both lists in walk order, and the walk of keys with strings.
        run("string dictionaries", () -> {
            StringDictionary d = (StringDictionary) vod.allocateObject("com.vexo.StringDictionary", 0x01010300, 0, 0);
            d.setKeysetType(2);
            StringListHolder keys = new StringListHolder();
            StringListHolder values = new StringListHolder();
            d.convertToStringList(keys, values);
            check(keys.value != null && keys.value.length == 0 && values.value != null && values.value.length == 0,
                    "an empty dictionary gives empty arrays");
            String[] k = {"k1", "k\u00e9", "k3"};
            String[] v = {"one", "t\uD83D\uDE00o", ""};
            for (int i = 0; i < k.length; ++i) {
                d.setStringItem(k[i], v[i]);
            }
            d.convertToStringList(keys, values);
            check(Arrays.equals(k, keys.value), "the keys: " + Arrays.toString(keys.value));
            check(Arrays.equals(v, values.value), "the strings: " + Arrays.toString(values.value));
            d.convertToStringList(null, values);
            check(Arrays.equals(v, values.value), "one holder alone");
            StringDictionaryIterator it = d.getForwardStringIterator();
            StringHolder key = new StringHolder();
            List<String> walked = new ArrayList<>();
            String s;
            while ((s = it.getNextString(key)) != null) {
                walked.add(key.value + "=" + s);
            }
            check(walked.equals(List.of("k1=one", "k\u00e9=t\uD83D\uDE00o", "k3=")), "the walk: " + walked);
            check(key.value == null, "past the end the key holder receives null");
        });

        // Character reads: the core's stream class does not read; the failure names the native.
        run("readChars", () -> {
            InputDataStream in = (InputDataStream) vod.allocateObject("com.Tamberly.stream.InputDataStream",
                    0x01000300, 0, 0);
            String stack = failure("readChars on the core's stream", () -> in.readChars(4));
            check(stack.contains("Java_com_Tamberly_stream_InputDataStreamNativeGenProxy_readChars"),
                    "the native's id, named by its export, in the stack: " + stack);
        });

        // Pool copies: the closing flag closes both pools, and both proxies then hold nothing.
        run("copyFile", () -> {
            DataPoolManager manager = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            Path source = scratch.resolve("copy-source.bin");
            byte[] data = new byte[5000];
            for (int i = 0; i < data.length; ++i) {
                data[i] = (byte) (i * 31 + 7);
            }
            Files.write(source, data);
            DataPool in = manager.openFile(source.toString(), "rb");
            DataPool out = manager.openFile(scratch.resolve("copy-kept.bin").toString(), "wb");
            in.copyFile(out, (short) 0);
            check(((VEXOProxy) in).Proxy_GetCObject() != 0 && ((VEXOProxy) out).Proxy_GetCObject() != 0,
                    "without the flag both pools stay open");
            out.close();
            in.close();
            check(Arrays.equals(data, Files.readAllBytes(scratch.resolve("copy-kept.bin"))), "the copy's bytes");

            DataPool in2 = manager.openFile(source.toString(), "rb");
            DataPool out2 = manager.openFile(scratch.resolve("copy-closed.bin").toString(), "wb");
            in2.copyFile(out2, (short) 1);
            check(((VEXOProxy) in2).Proxy_GetCObject() == 0, "the closed source's proxy holds nothing");
            check(((VEXOProxy) out2).Proxy_GetCObject() == 0, "the closed destination's proxy holds nothing");
            failure("the closed source", () -> in2.tell());
            failure("the closed destination", () -> out2.tell());
            check(Arrays.equals(data, Files.readAllBytes(scratch.resolve("copy-closed.bin"))),
                    "the bytes of a closing copy, as the file holds them");
            DataPool in3 = manager.openFile(source.toString(), "rb");
            failure("a copy into no pool", () -> in3.copyFile(null, (short) 1));
            check(((VEXOProxy) in3).Proxy_GetCObject() != 0, "a failed copy closes nothing");
            in3.close();
        });

        // Holders of the registry's lists are of the caller's package.
        run("registry holders", () -> {
            GenericInterfaceListHolder h = new GenericInterfaceListHolder();
            registry.getInterfaceInstances("com.vexo.io.DataPoolManager", 0x01000300, h);
            check(h.value != null && h.value.length >= 1 && h.value[0] instanceof DataPoolManager,
                    "the instances in a holder of com.Tamberly: " + Arrays.toString(h.value));
        });

        // A line and the bytes at hand. gets' buffer has room for the larger of n characters
        // and the holder's text (which the C function may see): a long holder with a small n,
        // and a long line with an empty holder, each read whole or cut at n - 1.
        // readAvailableIntoBuffer hands the bytes it read back in the caller's array.
        run("pool lines and bytes at hand", () -> {
            DataPoolManager manager = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            Path file = scratch.resolve("lines.txt");
            String longLine = "x".repeat(900);
            Files.write(file, ("abcdefgh\n" + longLine + "\nend").getBytes(StandardCharsets.US_ASCII));
            DataPool pool = manager.openFile(file.toString(), "rb");
            StringHolder holder = new StringHolder();
            holder.value = "h".repeat(2000);
            String first = pool.gets(holder, (short) 4);
            check("abc".equals(first), "a line cut at n - 1 under a long holder: " + first);
            check("abc".equals(holder.value), "the holder receives the line: " + holder.value);
            holder.value = "";
            String rest = pool.gets(holder, (short) 1000);
            check("defgh\n".equals(rest), "the rest of the first line: " + rest);
            String second = pool.gets(holder, (short) 1000);
            check((longLine + "\n").equals(second), "a 900-character line under an empty holder: "
                    + (second == null ? "null" : second.length() + " characters"));
            pool.close();

            Path bytes = scratch.resolve("at-hand.bin");
            byte[] data = {1, 2, 3, (byte) 0xfe, 0, 7};
            Files.write(bytes, data);
            DataPool in = manager.openFile(bytes.toString(), "rb");
            byte[] array = new byte[16];
            Arrays.fill(array, (byte) 0x55);
            int count = in.readAvailableIntoBuffer(array);
            check(count == data.length, "the bytes at hand: " + count);
            check(Arrays.equals(Arrays.copyOf(array, data.length), data), "they reach the caller's array: "
                    + Arrays.toString(array));
            check(array[data.length] == 0x55 && array[15] == 0x55, "the rest of the array is left: "
                    + Arrays.toString(array));
            in.close();
        });

        // MIME parameters as Python's email package reads them.
        run("MIME parameters", () -> {
            MIMEManager mime = (MIMEManager) registry.lookupInterface("com.vexo.MIMEManager", 0x01000300, 0, null, null);
            String[][] cases = {
                {"text/plain; charset=\"utf-8\"; format=flowed", "charset"},
                {"text/plain; charset=\"utf-8\"; format=flowed", "format"},
                {"multipart/mixed; boundary=abc123", "boundary"},
                {"text/html;charset=ISO-8859-1", "charset"},
                {"application/octet-stream; name=\"a b.txt\"", "name"},
                {"text/plain; charset=us-ascii", "missing"},
            };
            String reader = "import sys\nfrom email.message import Message\nm = Message()\n"
                    + "m['Content-Type'] = sys.argv[1]\nprint(m.get_param(sys.argv[2]))";
            for (String[] c : cases) {
                String ours = mime.getParam(c[0], c[1]);
                String theirs = python(reader, c[0], c[1]);
                check((ours == null ? "None" : ours).equals(theirs), "getParam(" + c[0] + ", " + c[1] + "): " + ours
                        + " vs " + theirs);
            }
            String added = mime.addParam("text/plain", "charset", "utf-8");
            check("utf-8".equals(python(reader, added, "charset")), "an added parameter as Python reads it: " + added);
            String updated = mime.updateParam(added, "charset", "iso-8859-1");
            check("iso-8859-1".equals(python(reader, updated, "charset")), "an updated parameter: " + updated);
            String deleted = mime.deleteParam(updated, "charset");
            check("None".equals(python(reader, deleted, "charset")), "a deleted parameter: " + deleted);
        });

        // Votes through the manager's native: a vote nobody takes part in elects nothing; a
        // member of the core's base class cannot cast a vote, which fails the vote.
        run("votes", () -> {
            VotingManager votes = (VotingManager) registry.lookupInterface("com.vexo.util.VotingManager", 0x01000300,
                    0, null, null);
            VQSObject data = vod.allocateObject("com.vexo.VQSUserData", 0x01000300, 0, 0);
            check(votes.vote("tb.jnibind.nobody", new VQSObject[] {data, null}) == null, "no members: nothing elected");
            check(votes.vote("tb.jnibind.nobody", null) == null, "no data");
            VotingMember member = (VotingMember) vod.allocateObject("com.vexo.util.VotingMember", 0x01010300, 0, 0);
            member.setElectableObject(data);
            votes.registerVotingMember(member, "tb.jnibind.vote");
            String stack = failure("a member that cannot vote", () -> votes.vote("tb.jnibind.vote",
                    new VQSObject[] {data}));
            check(stack.contains("Java_com_Tamberly_util_VotingManagerNativeGenProxy_vote")
                    && stack.contains("The function is currently unimplemented."),
                    "the vote's failure under the native's id: " + stack);
            votes.deregisterVotingMember(member, "tb.jnibind.vote");
            check(votes.vote("tb.jnibind.vote", new VQSObject[] {data}) == null, "after deregistration: nothing");
        });

        // A vote among members written in Java: C asks each for its score, the higher one is
        // elected and gives its object, the other hears that it lost.
        run("votes among Java members", () -> {
            VotingManager votes = (VotingManager) registry.lookupInterface("com.vexo.util.VotingManager", 0x01000300,
                    0, null, null);
            VQSUserDataNativeProxy winner = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            winner.setLong(4711);
            Scoring low = new Scoring(3);
            Scoring high = new Scoring(7);
            high.setElectableObject(winner);
            votes.registerVotingMember(low, "tb.jnibind.javavote");
            votes.registerVotingMember(high, "tb.jnibind.javavote");
            VQSObject elected = votes.vote("tb.jnibind.javavote", new VQSObject[] {winner, winner});
            check(elected instanceof VQSUserDataNativeProxy && ((VQSUserDataNativeProxy) elected).getLong() == 4711,
                    "the higher score's object is elected: " + elected);
            check(low.asked.equals(List.of("tb.jnibind.javavote 2")) && high.asked.equals(low.asked),
                    "each member was asked once with the data: " + low.asked + " " + high.asked);
            check(low.lost.size() == 1 && high.lost.isEmpty(), "only the lower score lost: " + low.lost + " "
                    + high.lost);
            votes.deregisterVotingMember(low, "tb.jnibind.javavote");
            votes.deregisterVotingMember(high, "tb.jnibind.javavote");
        });

        // Location names: each native's id is named by its JNI export in the English bundle.
        run("location names", () -> {
            LocalizationManager lm = (LocalizationManager) registry.lookupInterface(
                    "com.vexo.i18n.LocalizationManager", 0x01000300, 0, null, null);
            String[][] names = {
                {"201666", "Java_com_Tamberly_util_VotingManagerNativeGenProxy_vote"},
                {"205423", "Java_com_vexo_i18n_LocalizationManagerNativeGenProxy_GetString"},
                {"203140", "Java_com_Tamberly_DictionaryIteratorNativeGenProxy_getNext"},
                {"203144", "Java_com_vexo_DictionaryIteratorNativeGenProxy_GetNextWithLock"},
                {"203170", "Java_com_Tamberly_StringDictionaryIteratorNativeGenProxy_getNextString"},
                {"203319", "Java_com_Tamberly_StringDictionaryNativeGenProxy_convertToStringList"},
                {"228622", "Java_com_Tamberly_stream_InputDataStreamNativeGenProxy_readChars"},
                {"205086", "Java_com_vexo_io_DataPoolNativeGenProxy_CopyFile"},
                {"6489", "Java_com_Tamberly_VQSObjectNativeProxy_queryInterface"},
            };
            for (String[] n : names) {
                String got = lm.getString("en", Integer.parseInt(n[0]));
                check(n[1].equals(got), "the name of " + n[0] + ": " + got);
            }
        });

        // Raw words travel as Java ints, bit for bit both ways; a locale bundle takes any
        // module handle unchanged and finds no resource in a module it does not know.
        run("raw words and module handles", () -> {
            VQSUserDataNativeProxy v = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            for (int word : new int[] {0, 1, -2, 0x7FFFFFFF, 0xFEDCBA98}) {
                v.setRaw(word);
                check(v.getType() == 8 && v.getRaw() == word, "the raw word " + word + ": " + v.getRaw());
            }
            com.Tamberly.i18n.LocaleBundle bundle = (com.Tamberly.i18n.LocaleBundle) vod.allocateObject(
                    "com.vexo.i18n.LocaleBundle", 0x01000300, 0, 0);
            bundle.setResourceModuleHandle(0x7777);
            check(bundle.getResourceHandle(1, 0) == 0, "no resource in an unknown module");
            bundle.setResourceModuleHandle(0);
        });

        // Waits: a signal given on another thread ends a wait; a mutex held by one thread makes
        // another's wait time out.
        run("waits", () -> {
            com.Tamberly.VQSSignalEvent event = (com.Tamberly.VQSSignalEvent) vod.allocateObject(
                    "com.vexo.VQSSignalEvent", 0x01000300, 0, 0);
            check(!event.isSignaled(), "a new event is not signalled");
            Thread signaller = started(() -> {
                Thread.sleep(100);
                event.signal();
            });
            check(event.waitForSignal(20000, true), "the wait ends with the signal from another thread");
            signaller.join();
            check(!event.isSignaled(), "the wait reset the event");
            com.Tamberly.VQSMutex mutex = (com.Tamberly.VQSMutex) vod.allocateObject("com.vexo.VQSMutex", 0x01000300,
                    0, 0);
            check(mutex.waitForMutex(1000), "the mutex taken");
            boolean[] other = {true};
            Thread t = started(() -> other[0] = mutex.waitForMutex(50));
            t.join(20000);
            check(!t.isAlive() && !other[0], "another thread's wait times out");
            mutex.releaseMutex();
            Thread u = started(() -> {
                other[0] = mutex.waitForMutex(5000);
                if (other[0]) mutex.releaseMutex();
            });
            u.join(20000);
            check(!u.isAlive() && other[0], "released, the mutex is another thread's");
        });

        // 64-bit times reach the locale's calendar and formatter unchanged; both still answer
        // that they do not convert times, under the natives' names.
        run("times past 2038", () -> {
            LocalizationManager lm = (LocalizationManager) registry.lookupInterface(
                    "com.vexo.i18n.LocalizationManager", 0x01000300, 0, null, null);
            long year2100 = 4102444800000L;
            com.Tamberly.i18n.Calendar calendar = lm.getCalendar("en", year2100);
            check(calendar != null, "a calendar for a time past 2038");
            String set = failure("setTime past 2038", () -> calendar.setTime(year2100));
            check(set.contains("The function is currently unimplemented.")
                    && set.contains("Java_com_Tamberly_i18n_CalendarNativeGenProxy_setTime"), "setTime: " + set);
            com.Tamberly.i18n.DateFormatter dates = lm.getDateFormatter("en");
            String format = failure("formatTime past 2038", () -> dates.formatTime(year2100));
            check(format.contains("The function is currently unimplemented.")
                    && format.contains("Java_com_Tamberly_i18n_DateFormatterNativeGenProxy_formatTime"),
                    "formatTime: " + format);
        });

        // The hand-written queryInterface reports under 6489, named by its export.
        String query = failure("queryInterface of no name",
                () -> ((com.Tamberly.VQSObjectNativeProxy) registry).queryInterface(null));
        check(query.contains("Java_com_Tamberly_VQSObjectNativeProxy_queryInterface"), "queryInterface's id: " + query);

        // Pool bytes as Python reads them: every byte value, written in items, then in whole.
        run("pool bytes", () -> {
            DataPoolManager manager = (DataPoolManager) registry.lookupInterface("com.vexo.io.DataPoolManager",
                    0x01000300, 0, null, null);
            Path file = scratch.resolve("bytes.bin");
            byte[] data = new byte[1024];
            for (int i = 0; i < data.length; ++i) {
                data[i] = (byte) (i ^ (i >> 3));
            }
            DataPool pool = manager.openFile(file.toString(), "wb");
            check(pool.write(data, 4, 128) == 128, "items written");
            pool.bigWrite(Arrays.copyOfRange(data, 512, 1024));
            pool.close();
            StringBuilder hex = new StringBuilder();
            for (byte b : data) {
                hex.append(String.format("%02x", b & 0xff));
            }
            String theirs = python("import sys;print(open(sys.argv[1],'rb').read().hex())", file.toString());
            check(hex.toString().equals(theirs), "the file's bytes as Python reads them");
        });

        // A proxy the system made finds its object through the handle it was made with only
        // until something else sets its handle: a handle copied in from another proxy names
        // that proxy's object, and a proxy given up holds nothing (both package families).
        run("a proxy's handle set again", () -> {
            VQSUserDataNativeProxy five = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            VQSUserDataNativeProxy nine = (VQSUserDataNativeProxy) vod.allocateObject("com.vexo.VQSUserData",
                    0x01000300, 0, 0);
            five.setLong(5);
            nine.setLong(9);
            com.vexo.VODNativeProxy oldVod = new com.vexo.VODNativeProxy();
            oldVod.Proxy_SetCObject(vod.Proxy_GetCObject(), false);
            com.vexo.VQSUserDataNativeProxy oldFive = (com.vexo.VQSUserDataNativeProxy) oldVod.AllocateObject(
                    "com.vexo.VQSUserData", 0x01000300, 0, 0);
            com.vexo.VQSUserDataNativeProxy oldNine = (com.vexo.VQSUserDataNativeProxy) oldVod.AllocateObject(
                    "com.vexo.VQSUserData", 0x01000300, 0, 0);
            oldFive.SetLong(5);
            oldNine.SetLong(9);
            // Each row: the proxy's value, set its handle to the other's, its value then.
            List<Body> rows = List.of(() -> {
                check(five.getLong() == 5, "the newer proxy's own value");
                five.Proxy_SetCObject(nine.Proxy_GetCObject(), nine.holdsReference());
                check(five.getLong() == 9, "the newer proxy names the other's object: " + five.getLong());
            }, () -> {
                check(oldFive.GetLong() == 5, "the older proxy's own value");
                oldFive.Proxy_SetCObject(oldNine.Proxy_GetCObject(), oldNine.holdsReference());
                check(oldFive.GetLong() == 9, "the older proxy names the other's object: " + oldFive.GetLong());
            });
            for (Body row : rows) row.run();
            VOD.ClearProxy(nine);
            check(nine.Proxy_GetCObject() == 0, "a given-up proxy holds no handle");
            failure("a given-up proxy's native", () -> nine.getLong());
            com.vexo.vod.ClearProxy(oldNine);
            try {
                oldNine.GetLong();
                check(false, "a given-up older proxy's native: no exception");
            } catch (com.vexo.error.VEXOException e) {
                check(e.getMessage().contains("holds no live object"), "a given-up older proxy's native: " + e);
            }
        });

        // The older package: its holders are of com.vexo too.
        run("older package", () -> {
            com.vexo.vqx.VQX oldRegistry = (com.vexo.vqx.VQX) com.vexo.vod.VQSGetGlobalVQX();
            com.vexo.GenericInterfaceListHolder h = new com.vexo.GenericInterfaceListHolder();
            oldRegistry.GetInterfaceInstances("com.vexo.io.DataPoolManager", 0x01000300, h);
            check(h.value != null && h.value.length >= 1 && h.value[0] instanceof com.vexo.io.DataPoolManager,
                    "the instances in a holder of com.vexo: " + Arrays.toString(h.value));
            com.vexo.VODNativeProxy oldVod = new com.vexo.VODNativeProxy();
            oldVod.Proxy_SetCObject(vod.Proxy_GetCObject(), false);
            com.vexo.ObjectDictionary d = (com.vexo.ObjectDictionary) oldVod.AllocateObject("com.vexo.ObjectDictionary",
                    0x01010300, 0, 0);
            d.SetKeysetType(2);
            d.SetItem("x", oldVod.AllocateObject("com.vexo.VQSUserData", 0x01000300, 0, 0));
            com.vexo.VQSUserDataNativeProxy raw = (com.vexo.VQSUserDataNativeProxy) oldVod.AllocateObject(
                    "com.vexo.VQSUserData", 0x01000300, 0, 0);
            raw.SetRaw(-7);
            check(raw.GetRaw() == -7, "the older raw word: " + raw.GetRaw());
            com.vexo.StringHolder key = new com.vexo.StringHolder();
            com.vexo.DictionaryLockHolder lock = new com.vexo.DictionaryLockHolder();
            check(d.GetForwardIterator().GetNextWithLock(key, lock) != null && "x".equals(key.value)
                    && lock.value instanceof com.vexo.DictionaryLock, "an older walk with its lock");
            d.ReleaseLock(lock.value);
            check(finishes(() -> d.RemoveItem("x"), 10000), "the older lock given back");

            com.vexo.io.DataPoolManager pools = (com.vexo.io.DataPoolManager) oldRegistry.LookupInterface(
                    "com.vexo.io.DataPoolManager", 0x01000300, 0, null, null);
            Path source = scratch.resolve("older-source.bin");
            Files.write(source, new byte[] {1, 2, 3, 0, (byte) 0xFE});
            com.vexo.io.DataPool in = pools.OpenFile(source.toString(), "rb");
            com.vexo.io.DataPool out = pools.OpenFile(scratch.resolve("older-copy.bin").toString(), "wb");
            in.CopyFile(out, (short) 1);
            check(((com.vexo.VEXOProxy) in).Proxy_GetCObject() == 0 && ((com.vexo.VEXOProxy) out).Proxy_GetCObject() == 0,
                    "an older closing copy empties both proxies");
            check(Arrays.equals(Files.readAllBytes(source), Files.readAllBytes(scratch.resolve("older-copy.bin"))),
                    "the older copy's bytes");
        });
        Tally.finish();
    }
}
