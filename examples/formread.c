/* Reads forms through the object model manager (ObjectModelManager_ReadDOMForm: content
 * encodings undone, a parser chosen, the form set up) and prints their pages, items and
 * item values.
 *
 *   tb_formread [file...]   (default: the sample form plain, wrapped in base64 and
 *                            wrapped twice, from examples/forms)
 *
 * Each form is read as "application/vnd.xfdl"; a wrapped form announces its encoding in
 * its first line. A form that is not read is reported with the text of the newest error
 * record (ZERetrieveError): why the reader refused it (the parser's line and column) or
 * why the file could not be opened. */
#include <stdio.h>
#include <string.h>

#include "DataPoolManager.h"
#include "Element.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

#ifndef TB_SAMPLE_FORMS
#define TB_SAMPLE_FORMS "examples/forms"
#endif

/* Element children of a node, one after the other. */
static VQSObject first_element(VQSObject node) {
    VQSObject child = NULL;
    Node_GetFirstChildByType(node, DOM_ELEMENT_NODE, &child);
    return child;
}
static VQSObject next_element(VQSObject node) {
    VQSObject next = NULL;
    Node_GetNextSiblingByType(node, DOM_ELEMENT_NODE, &next);
    VQSObject_ReleaseRef(node);
    return next;
}

static void print_form(VQSObject root) {
    for (VQSObject page = first_element(root); page; page = next_element(page)) {
        char *name = NULL, *sid = NULL;
        Node_GetLocalName(page, &name);
        Element_GetAttribute(page, "sid", &sid);
        printf("  %s %s\n", name ? name : "?", sid ? sid : "");
        cp_freeA(name);
        cp_freeA(sid);
        for (VQSObject item = first_element(page); item; item = next_element(item)) {
            char *kind = NULL, *itemSid = NULL, *value = NULL;
            Node_GetLocalName(item, &kind);
            Element_GetAttribute(item, "sid", &itemSid);
            Element_GetXFDLByReference(item, "XFDL", "value", 0, item, &value);
            printf("    %s %s", kind ? kind : "?", itemSid ? itemSid : "");
            if (value && *value) printf(" = \"%s\"", value);
            putchar('\n');
            cp_freeA(kind);
            cp_freeA(itemSid);
            cp_freeA(value);
        }
    }
}

static int read_one(VQSObject manager, const char *path) {
    VQSObject pool = DPOpenFile(path, "rb"), root = NULL;
    if (!pool) {
        char *text = NULL;
        ZERetrieveError(0, NULL, NULL, NULL, NULL, NULL, &text);
        fprintf(stderr, "tb_formread: cannot open %s (%s)\n", path, text ? text : "");
        cp_freeA(text);
        ZEClearError(0);
        return 1;
    }
    int result = 0;
    if (ObjectModelManager_ReadDOMForm(manager, pool, "application/vnd.xfdl", 0x2, &root) != 0 || !root) {
        char *text = NULL;
        int32_t message = 0;
        ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
        fprintf(stderr, "tb_formread: %s was not read (message %d %s)\n", path, (int)message, text ? text : "");
        cp_freeA(text);
        ZEClearError(0);
        result = 1;
    } else {
        char *ns = NULL;
        Node_GetNamespaceURI(root, &ns);
        printf("%s (%s)\n", path, ns ? ns : "no namespace");
        cp_freeA(ns);
        print_form(root);
        VQSObject_ReleaseRef(root);
    }
    DPClose(&pool);
    return result;
}

int main(int argc, char **argv) {
    if (VQSInitialize("tb_formread", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_formread: the system did not start\n");
        return 1;
    }
    VQSObject manager = NULL;
    int result = 1;
    if (ObjectModelManager_GetSingleton(&manager) != 0 || !manager) {
        fprintf(stderr, "tb_formread: no object model manager\n");
    } else if (argc > 1) {
        result = 0;
        for (int i = 1; i < argc; ++i) result |= read_one(manager, argv[i]);
    } else {
        static const char *const samples[] = {"sample.xfdl", "sample-base64.xfdl", "sample-nested.xfdl"};
        result = 0;
        for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
            char path[1024];
            snprintf(path, sizeof path, "%s/%s", TB_SAMPLE_FORMS, samples[i]);
            result |= read_one(manager, path);
        }
    }
    if (manager) VQSObject_ReleaseRef(manager);
    ShutdownVQS();
    return result;
}
