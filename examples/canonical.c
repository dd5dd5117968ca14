/* Canonical bytes of a form for a submission: reads a form, marks it for the submission
 * that its submit button makes (the button's transmit filters decide which nodes take
 * part), and writes the marked form under three method URIs, each into its own file:
 *
 *   <out>/xfdl.c14n      the XFDL canonical form of the form's version (application/vnd.xfdl)
 *   <out>/xfdl44.c14n    the canonical form of the old (pre-6.0) layout
 *   <out>/w3c.c14n       W3C Canonical XML 1.0 (without comments)
 *
 *   tb_canonical [form [out-dir [submit-sid]]]
 *       (default: examples/forms/canonical.xfdl, the current folder, "SUBMIT")
 *
 * The object model manager elects the canonicalizer of each URI. */
#include <stdio.h>
#include <string.h>

#include "Canonicalizer.h"
#include "DataPoolManager.h"
#include "Document.h"
#include "Element.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "VQSUserData.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/legacy_util_system.h"
#include "tamberly/vqs_startup.h"
#include "tamberly/xfdl_namespace.h"
#include "example_support.h"

#ifndef TB_CANONICAL_FORM
#define TB_CANONICAL_FORM "examples/forms/canonical.xfdl"
#endif

/* Read flags: no compute system and no controlled options, so the form stays as written. */
enum { READ_AS_WRITTEN = 0x2 | ZFL_READ_NO_COMPUTES };

static void report(const char *what) {
    print_error_record("tb_canonical", what);
}

/* The item with that sid on any page of the form (a new reference), or none. */
static VQSObject find_item(VQSObject root, const char *sid) {
    VQSObject page = NULL;
    Node_GetFirstChildByType(root, DOM_ELEMENT_NODE, &page);
    while (page) {
        VQSObject item = NULL;
        Node_GetFirstChildByType(page, DOM_ELEMENT_NODE, &item);
        while (item) {
            char *itemSid = NULL;
            Element_GetAttribute(item, "sid", &itemSid);
            int found = itemSid && strcmp(itemSid, sid) == 0;
            cp_freeA(itemSid);
            if (found) {
                VQSObject_ReleaseRef(page);
                return item;
            }
            VQSObject next = NULL;
            Node_GetNextSiblingByType(item, DOM_ELEMENT_NODE, &next);
            VQSObject_ReleaseRef(item);
            item = next;
        }
        VQSObject next = NULL;
        Node_GetNextSiblingByType(page, DOM_ELEMENT_NODE, &next);
        VQSObject_ReleaseRef(page);
        page = next;
    }
    return NULL;
}

static VQSObject typed_value(void) { return VQSObject_AllocateObjectW(u"com.vexo.VQSUserData", 0x01030300u, -1, 0); }

/* The document work "MarkTransmitFlags": the trigger, the run's flags, no format of the
 * caller's, the form's version. */
static int mark_for_submission(VQSObject document, VQSObject trigger, uint32_t version) {
    VQSObject args[4] = {typed_value(), typed_value(), typed_value(), typed_value()};
    int result = -1;
    if (args[0] && args[1] && args[2] && args[3] && VQUDSetInterface(args[0], trigger) == 0 &&
        VQUDSetUnsignedLong(args[1], WRITE_FOR_TRANSMIT) == 0 && VQUDSetStringW(args[2], NULL) == 0 &&
        VQUDSetUnsignedLong(args[3], version) == 0)
        result = Document_PerformWorkW(document, u"MarkTransmitFlags", args, 4, NULL, NULL);
    for (int i = 0; i < 4; ++i)
        if (args[i]) VQSObject_ReleaseRef(args[i]);
    return result;
}

/* Writes the node with the canonicalizer that the URI elects into a file. */
static int write_canonical(VQSObject manager, VQSObject node, const char *uri, const char *path) {
    VQSObject canonicalizer = NULL;
    if (ObjectModelManager_LookupCanonicalizer(manager, uri, &canonicalizer) != 0 || !canonicalizer) {
        report("no canonicalizer for the method URI");
        return 1;
    }
    VQSObject pool = DPOpenFile(path, "wb");
    int result = 1;
    if (!pool) {
        fprintf(stderr, "tb_canonical: cannot write %s\n", path);
    } else {
        char *written = NULL;
        if (Canonicalizer_WriteDOM(canonicalizer, node, pool, uri, "application/vnd.xfdl", 0, &written) != 0) {
            report("the canonical form was not written");
        } else {
            printf("%s: %s (%s)\n", path, uri, written ? written : "");
            result = 0;
        }
        cp_freeA(written);
        DPClose(&pool);
    }
    VQSObject_ReleaseRef(canonicalizer);
    return result;
}

int main(int argc, char **argv) {
    const char *form = argc > 1 ? argv[1] : TB_CANONICAL_FORM;
    const char *out = argc > 2 ? argv[2] : ".";
    const char *submit = argc > 3 ? argv[3] : "SUBMIT";
    if (VQSInitialize("tb_canonical", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_canonical: the system did not start\n");
        return 1;
    }
    int result = 1;
    VQSObject manager = NULL, pool = NULL, read = NULL, root = NULL, document = NULL, trigger = NULL;
    if (ObjectModelManager_GetSingleton(&manager) != 0 || !manager) {
        fprintf(stderr, "tb_canonical: no object model manager\n");
        goto done;
    }
    pool = DPOpenFile(form, "rb");
    if (!pool) {
        fprintf(stderr, "tb_canonical: cannot open %s\n", form);
        goto done;
    }
    if (ObjectModelManager_ReadDOMForm(manager, pool, "application/vnd.xfdl", READ_AS_WRITTEN, &read) != 0 || !read) {
        report("the form was not read");
        goto done;
    }
    /* The reading gives the form element (or its document). */
    uint16_t type = 0;
    Node_GetNodeType(read, &type);
    if (type == DOM_DOCUMENT_NODE) {
        document = read;
        VQSObject_AddRef(document);
        Document_GetDocumentElement(read, &root);
    } else {
        root = read;
        VQSObject_AddRef(root);
        Node_GetOwnerDocument(read, &document);
    }
    trigger = find_item(root, submit);
    if (!document || !root || !trigger) {
        fprintf(stderr, "tb_canonical: %s has no item %s\n", form, submit);
        goto done;
    }
    char *version = NULL;
    uint32_t number = 0;
    Element_GetAttribute(root, "version", &version);
    if (!version || ZUConvertVersionStringToNumber(version, &number) != 0) number = 0x06050300u;
    cp_freeA(version);
    if (mark_for_submission(document, trigger, number) != 0) {
        report("the form was not marked");
        goto done;
    }
    printf("%s marked for the submission of %s\n", form, submit);

    char uri[256], path[1024];
    snprintf(uri, sizeof uri, "%s/XFDL/C14N/application/vnd.xfdl/%u.%u", TB_NAMESPACE_BASE_URI,
             (unsigned)(number >> 24), (unsigned)((number >> 16) & 0xFF));
    snprintf(path, sizeof path, "%s/xfdl.c14n", out);
    result = write_canonical(manager, root, uri, path);
    snprintf(path, sizeof path, "%s/xfdl44.c14n", out);
    result |= write_canonical(manager, root, TB_NAMESPACE_BASE_URI "/XFDL/C14N/application/vnd.xfdl/4.4", path);
    snprintf(path, sizeof path, "%s/w3c.c14n", out);
    result |= write_canonical(manager, root, "http://www.w3.org/TR/2001/REC-xml-c14n-20010315", path);

done:
    if (trigger) VQSObject_ReleaseRef(trigger);
    if (root) VQSObject_ReleaseRef(root);
    if (document) VQSObject_ReleaseRef(document);
    if (read) VQSObject_ReleaseRef(read);
    if (pool) DPClose(&pool);
    if (manager) VQSObject_ReleaseRef(manager);
    ShutdownVQS();
    return result;
}
