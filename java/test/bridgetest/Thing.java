package bridgetest;

/** The Java side of the native test class "bridgetest.Thing" (no NativeProxy class). */
public interface Thing {}
