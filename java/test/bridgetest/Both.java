package bridgetest;

/** Claims both package forms: refused. */
public class Both implements Service, com.Tamberly.VQSObject, com.vexo.VQSObject {}
