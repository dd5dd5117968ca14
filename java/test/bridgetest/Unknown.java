package bridgetest;

/** Implements nothing the system knows. */
public class Unknown implements com.Tamberly.VQSObject {}
