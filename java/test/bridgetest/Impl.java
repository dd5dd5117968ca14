package bridgetest;

import com.Tamberly.BooleanHolder;
import com.Tamberly.IntHolder;
import com.Tamberly.LongHolder;
import com.Tamberly.StringHolder;

/** A Java implementation of the test interface whose methods C callers reach. */
public class Impl implements Service, com.Tamberly.VQSObject {
    /** What the last call saw, for the test to read. */
    public static String seen = "";

    public Impl() {}

    public int add(int a, int b) {
        return a + b;
    }

    public long addLong(long a, long b) {
        return a + b;
    }

    public short negate(short s) {
        return (short) -s;
    }

    public float half(float f) {
        return f / 2;
    }

    public double twice(double d) {
        return d * 2;
    }

    public boolean not(boolean b) {
        return !b;
    }

    /** Records the char's value as a number (0xE9 must arrive as 233) and gives the next. */
    public char next(char c) {
        seen = Integer.toString(c);
        return (char) (c + 1);
    }

    public byte inc(byte b) {
        return (byte) (b + 1);
    }

    public String greet(String s) {
        return s == null ? "null" : "hello " + s;
    }

    public void exclaim(StringHolder h) {
        h.value = h.value + "!";
    }

    public void outs(StringHolder s, IntHolder i, LongHolder l) {
        s.value = "out";
        i.value = -7;
        l.value = 1L << 40;
    }

    public void flip(BooleanHolder b) {
        seen = Boolean.toString(b.value);
        b.value = !b.value;
    }

    public int[] reverseInts(int[] a) {
        int[] r = new int[a.length];
        for (int i = 0; i < a.length; ++i) r[i] = a[a.length - 1 - i];
        return r;
    }

    public short[] shorts(short[] a) {
        return a;
    }

    public long[] longs(long[] a) {
        return a;
    }

    public boolean[] bools(boolean[] a) {
        boolean[] r = new boolean[a.length];
        for (int i = 0; i < a.length; ++i) r[i] = !a[i];
        return r;
    }

    public char[] chars(char[] a) {
        StringBuilder b = new StringBuilder();
        for (char c : a) b.append((int) c).append(' ');
        seen = b.toString().trim();
        return a;
    }

    public float[] floats(float[] a) {
        return a;
    }

    public double[] doubles(double[] a) {
        return a;
    }

    public String[] strings(String[] a) {
        String[] r = new String[a.length];
        for (int i = 0; i < a.length; ++i) r[i] = a[i] == null ? null : a[i].toUpperCase();
        return r;
    }

    public Service[] services(Service[] a) {
        seen = a == null ? "null" : Integer.toString(a.length);
        return a;
    }

    public byte[] octets(byte[] a) {
        byte[] r = new byte[a.length];
        for (int i = 0; i < a.length; ++i) r[i] = (byte) ~a[i];
        return r;
    }

    public Service self() {
        return this;
    }

    public boolean same(Service other) {
        return other == this;
    }

    public void fail() {
        throw new IllegalStateException("boom");
    }
}
