package com.vexo.marshal;

/** The marshaller of the system: it makes requests and types. Its methods are the system's natives. */
public class MarshallerProxy extends com.vexo.VEXOProxy {
    static {
        com.vexo.Natives.load();
    }

    protected MarshallerProxy() {}

    public native Object GIGetVQX();

    public native void GIRegisterListener(Object listener, int event, int order);

    public native void GIDeregisterListener(Object listener, int event);

    public native void GINotifyListeners(Object event);

    public native boolean GIIsListener(int event);

    public native MarshalRequestProxy CreateRequest(Object target, String className, String operation);

    public native MarshalRequestProxy CreateRequestByID(int callerLanguage, int targetLanguage);

    public native MarshalTypeProxy CreateType();
}
