/* Submits a form in the encodings a server may ask for, and upgrades an older form:
 * reads the sample form into a tree of form nodes and writes it for transmission as
 * URL-encoded data, as multipart form data and as UFDL 3.0 text, each into a file of its
 * own, printing the content type each write gave; then reads an XFDL 5.0 form, upgrades
 * it to XFDL 6.5 through the transformer that the object model elects for the upgrade URI,
 * and prints the upgrade's log and the namespace of the form's root afterwards.
 *
 *   tb_submit [output-folder [form [older-form]]]
 *
 * By default it writes "submit.urlencoded", "submit.multipart" and "submit.ufdl" into the
 * current folder, from the sample form (examples/forms/sample.xfdl) and the 5.0 form
 * (examples/forms/leave-5.0.xfdl). */
#include <stdio.h>
#include <string.h>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "FormTransformer.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "formNodeP.h"
#include "XFDL.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/vqs_startup.h"
#include "tamberly/xfdl_namespace.h"
#include "example_support.h"

#ifndef TB_SAMPLE_FORM
#define TB_SAMPLE_FORM "examples/forms/sample.xfdl"
#endif
#ifndef TB_OLDER_FORM
#define TB_OLDER_FORM "examples/forms/leave-5.0.xfdl"
#endif

/* Tells what went wrong, from the calling thread's latest error record. */
static int failed(const char *what) {
    print_error_record("tb_submit", what);
    return 1;
}

/* Writes the form for transmission as `mimeType` into `folder`/`name`. */
static int write_encoded(VQSObject form, const char *folder, const char *name, const char *mimeType) {
    char path[4096];
    char *written = NULL;
    snprintf(path, sizeof path, "%s/%s", folder, name);
    if (ZFLWriteDocument(form, path, NULL, WRITE_FOR_TRANSMIT, mimeType, &written) != 0) return failed(mimeType);
    printf("%s: %s\n", path, written ? written : mimeType);
    cp_freeA(written);
    return 0;
}

/* A DOM builder from the registry's implementation, made by its load-and-save factory. */
static VQSObject new_builder(void) {
    VQSObject registry = NULL, implementation = NULL, factory = NULL, builder = NULL;
    if (DOMImplementationRegistry_GetSingleton(&registry) != 0 || !registry) return NULL;
    DOMImplementationRegistry_GetDOMImplementation(registry, "LS", &implementation);
    VQSObject_ReleaseRef(registry);
    if (!implementation) return NULL;
    DOMImplementation_GetFeature(implementation, "LS-Load", "3.0", &factory);
    VQSObject_ReleaseRef(implementation);
    if (!factory) return NULL;
    DOMImplementationLS_CreateDOMBuilder(factory, DOM_BUILDER_MODE_SYNCHRONOUS, NULL, &builder);
    VQSObject_ReleaseRef(factory);
    return builder;
}

/* The form's XFDL version as text ("?" when it has none). */
static void print_version(const char *what, VQSObject root) {
    uint32_t version = 0;
    char *text = NULL;
    if (Node_GetXFDLVersion(root, &version) == 0 && version) ZUConvertVersionNumberToString(version, &text);
    printf("%s %s\n", what, text ? text : "?");
    cp_freeA(text);
}

/* Reads the older form as it stands and upgrades it to XFDL 6.5. */
static int upgrade(const char *path) {
    static const char uri[] = TB_NAMESPACE_BASE_URI "/XFDL/Upgrade/6.5";
    int result = 1;
    VQSObject builder = new_builder(), pool = NULL, document = NULL, root = NULL, manager = NULL,
              transformer = NULL, translated = NULL;
    if (!builder) return failed("no DOM builder");
    if (!(pool = DPOpenFile(path, "rb"))) {
        fprintf(stderr, "tb_submit: cannot open %s\n", path);
    } else if (DOMBuilder_ParsePool(builder, pool, &document) != 0 || !document ||
               Document_GetDocumentElement(document, &root) != 0 || !root) {
        failed("the older form was not read");
    } else if (ObjectModelManager_GetSingleton(&manager) != 0 || !manager ||
               ObjectModelManager_LookupTransformer(manager, uri, &transformer) != 0 || !transformer) {
        failed("no transformer for the upgrade");
    } else {
        char *log = NULL;
        printf("%s\n", path);
        print_version("version before:", root);
        if (FormTransformer_TranslateForm(transformer, root, uri, &log, &translated) != 0) {
            failed("the upgrade was refused");
        } else {
            char *ns = NULL;
            printf("upgrade log:\n%s\n", log ? log : "");
            Node_GetNamespaceURI(root, &ns);
            printf("root namespace after: %s\n", ns ? ns : "");
            cp_freeA(ns);
            result = 0;
        }
        cp_freeA(log);
    }
    if (translated) VQSObject_ReleaseRef(translated);
    if (transformer) VQSObject_ReleaseRef(transformer);
    if (manager) VQSObject_ReleaseRef(manager);
    if (root) VQSObject_ReleaseRef(root);
    if (document) VQSObject_ReleaseRef(document);
    if (pool) DPClose(&pool);
    VQSObject_ReleaseRef(builder);
    return result;
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    const char *input = argc > 2 ? argv[2] : TB_SAMPLE_FORM;
    const char *older = argc > 3 ? argv[3] : TB_OLDER_FORM;
    if (VQSInitialize("tb_submit", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_submit: the system did not start\n");
        return 1;
    }
    int result = 1;
    VQSObject form = ZFLReadForm(input, 0);
    if (!form) {
        result = failed("the form was not read");
    } else {
        printf("%s\n", input);
        result = write_encoded(form, folder, "submit.urlencoded", "application/x-www-form-urlencoded");
        if (result == 0) result = write_encoded(form, folder, "submit.multipart", "multipart/form-data");
        if (result == 0) result = write_encoded(form, folder, "submit.ufdl", "application/vnd.ufdl");
        ZFLDestroy(form);
    }
    if (result == 0) result = upgrade(older);
    ShutdownVQS();
    return result;
}
