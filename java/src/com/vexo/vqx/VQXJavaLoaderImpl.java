package com.vexo.vqx;

/** The loader of the installation's Java extensions under its older package name. */
public class VQXJavaLoaderImpl extends com.Tamberly.vqx.VQXJavaLoaderImpl {
    public VQXJavaLoaderImpl() {}
}
