package com.Tamberly.xfdl;

import com.Tamberly.ShortHolder;
import com.Tamberly.ShortListHolder;
import com.Tamberly.StringHolder;
import com.Tamberly.StringListHolder;
import com.Tamberly.VQSUserDataHolder;
import com.Tamberly.error.VEXOException;

/**
 * A package of form functions: evaluates one of its functions and describes one.
 *
 * <p>A package written in Java implements the two abstract methods, whose answers go back to
 * the function-call manager that calls them from C: {@code evaluate} returns the package's
 * status and takes the instance key pointer-sized; {@code help} returns the result type. A
 * program that calls a package may also use the two default forms, which return nothing:
 * {@code evaluate} with a 32-bit instance key (passed on unchanged) and {@code help} with the
 * result type in a holder. A non-zero status is an exception in either form.
 */
public interface FunctionCall extends com.Tamberly.GenericInterface {
    /** Runs a function of the package; returns its status (0 for success). */
    short evaluate(String packageName, String functionName, int functionId, long instanceKey, short command,
            FormNodeP form, FormNodeP referenceNode, VQSUserDataHolder functionData, VQSUserDataHolder instanceData,
            FormNodeP[] arguments, FormNodeP result) throws VEXOException;

    /** Describes a function of the package through the holders; returns its result type. */
    short help(String packageName, String functionName, int functionId, VQSUserDataHolder functionData,
            StringHolder shortDescription, StringHolder description, StringHolder example,
            StringListHolder paramNames, StringListHolder paramDescriptions, ShortListHolder paramKinds,
            StringHolder resultDescription) throws VEXOException;

    /**
     * Runs a function of the package with a 32-bit instance key, which is passed on as it is.
     * Throws when the package answers a non-zero status.
     */
    default void evaluate(String packageName, String functionName, int functionId, int instanceKey, short command,
            FormNodeP form, FormNodeP referenceNode, VQSUserDataHolder functionData, VQSUserDataHolder instanceData,
            FormNodeP[] arguments, FormNodeP result) throws VEXOException {
        short status = evaluate(packageName, functionName, functionId, (long) instanceKey, command, form,
                referenceNode, functionData, instanceData, arguments, result);
        if (status != 0)
            throw new VEXOException("FunctionCall.evaluate: the package " + packageName + " answered " + status
                    + " for " + functionName);
    }

    /**
     * Describes a function of the package through the holders, the result type (-1 when the
     * package gives none) in {@code resultKind} unless it is null.
     */
    default void help(String packageName, String functionName, int functionId, VQSUserDataHolder functionData,
            StringHolder shortDescription, StringHolder description, StringHolder example,
            StringListHolder paramNames, StringListHolder paramDescriptions, ShortListHolder paramKinds,
            StringHolder resultDescription, ShortHolder resultKind) throws VEXOException {
        short kind = help(packageName, functionName, functionId, functionData, shortDescription, description, example,
                paramNames, paramDescriptions, paramKinds, resultDescription);
        if (resultKind != null) resultKind.value = kind;
    }
}
