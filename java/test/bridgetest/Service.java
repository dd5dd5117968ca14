package bridgetest;

/** An interface that the system knows as "bridgetest.Service". */
public interface Service {}
