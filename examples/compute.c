/* Computes at work: reads a form whose values are computed from others (through the
 * object model, into form nodes), among them with form functions of the "system" package
 * (strings: initials and a length; dates: the weekday and the month's end of a shipping
 * date; finance: a loan's monthly payment and its compound growth), prints the values of
 * one page, sets one field and
 * prints the values again (the computes that depend on the field have run), then reads a
 * form whose compute is malformed, which is refused with an error while the program goes
 * on.
 *
 *   tb_compute [form [page item value [malformed form]]]
 *
 * By default it reads examples/forms/compute.xfdl, sets the last name (item LAST on page
 * PAGE1) to "Byron" and then tries examples/forms/compute-malformed.xfdl. */
#include <stdio.h>
#include <string.h>

#include "OMUtils.h"
#include "ObjectModelManager.h"
#include "formNodeP.h"
#include "XFDL.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "example_support.h"

#ifndef TB_COMPUTE_FORM
#define TB_COMPUTE_FORM "examples/forms/compute.xfdl"
#endif
#ifndef TB_MALFORMED_FORM
#define TB_MALFORMED_FORM "examples/forms/compute-malformed.xfdl"
#endif

/* The calling thread's latest error record as "message N text"; the record is cleared. */
static void print_error(const char *what) {
    print_error_record("tb_compute", what);
}

/* Reads a form file through the object model with its computes: the root element (a
 * reference the caller releases, which keeps the document) and its form node; 0, or -1
 * with the error records left for the caller. */
static int read_form(const char *path, VQSObject *root, VQSObject *node) {
    VQSObject manager = NULL, pool = DPOpenFile(path, "rb");
    *root = *node = NULL;
    int st = pool ? ObjectModelManager_GetSingleton(&manager) : -1;
    if (st == 0) st = ObjectModelManager_ReadDOMForm(manager, pool, "application/vnd.xfdl", 0, root);
    if (st == 0 && *root) st = OMUtils_ConvertToFormNodeP(*root, node);
    if (manager) VQSObject_ReleaseRef(manager);
    if (pool) DPClose(&pool);
    if (st == 0 && *node) return 0;
    if (*root) VQSObject_ReleaseRef(*root);
    *root = *node = NULL;
    return -1;
}

/* The child of the given identifier, or null. */
static VQSObject find_child(VQSObject parent, const char *wanted) {
    for (VQSObject child = ZFLGetChildren(parent); child; child = ZFLGetNext(child)) {
        char *sid = NULL;
        ZFLGetIdentifier(child, &sid);
        int match = sid && strcmp(sid, wanted) == 0;
        cp_freeA(sid);
        if (match) return child;
    }
    return NULL;
}

/* Every item of the page with its value. */
static void print_values(VQSObject page) {
    for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
        char *sid = NULL, *value = NULL; /* the value is kept by the node */
        ZFLGetIdentifier(item, &sid);
        if (ZFLGetLiteralByRef(item, "value", 0, &value) == 0 && value)
            printf("  %s = \"%s\"\n", sid ? sid : "?", value);
        cp_freeA(sid);
    }
    ZEClearError(0); /* items without a value leave a "not found" behind */
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : TB_COMPUTE_FORM;
    const char *pageSid = argc > 4 ? argv[2] : "PAGE1";
    const char *itemSid = argc > 4 ? argv[3] : "LAST";
    const char *value = argc > 4 ? argv[4] : "Byron";
    const char *malformed = argc > 5 ? argv[5] : TB_MALFORMED_FORM;
    if (VQSInitialize("tb_compute", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_compute: the system did not start\n");
        return 1;
    }
    int result = 1;
    VQSObject root = NULL, form = NULL;
    if (read_form(input, &root, &form) != 0) {
        print_error("the form was not read");
    } else {
        VQSObject page = find_child(form, pageSid);
        VQSObject item = page ? find_child(page, itemSid) : NULL;
        if (!item) {
            fprintf(stderr, "tb_compute: no item %s on page %s\n", itemSid, pageSid);
        } else {
            printf("%s, as read:\n", input);
            print_values(page);
            if (ZFLSetLiteralByRef(item, "value", 0, value) != 0) {
                print_error("the field was not set");
            } else {
                printf("after %s.%s = \"%s\":\n", pageSid, itemSid, value);
                print_values(page);
                result = 0;
            }
        }
        VQSObject_ReleaseRef(root);
    }
    /* A malformed compute: the form is refused with an error, and the program goes on. */
    VQSObject brokenRoot = NULL, broken = NULL;
    if (read_form(malformed, &brokenRoot, &broken) == 0) {
        fprintf(stderr, "tb_compute: %s was read in spite of its malformed compute\n", malformed);
        VQSObject_ReleaseRef(brokenRoot);
        result = 1;
    } else {
        char *text = NULL;
        int32_t message = 0;
        ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
        printf("%s: refused (message %d %s)\n", malformed, (int)message, text ? text : "");
        cp_freeA(text);
        ZEClearError(0);
    }
    ShutdownVQS();
    return result;
}
