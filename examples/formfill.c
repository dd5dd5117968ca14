/* Fills in a form through the form nodes: reads the form into a tree of form nodes, lists
 * its pages and their items with their values, sets one field, writes the form to a new
 * file, reads that file back and prints the field's new value and the form as read back,
 * whose computes ran again on the new value.
 *
 *   tb_formfill [form [output [page item [value]]]]
 *
 * By default it reads the sample form (examples/forms/sample.xfdl), sets the value of the
 * approver field (item APPROVER on page PAGE2) to "Grace Hopper" and writes
 * "sample-filled.xfdl" in the build folder. */
#include <stdio.h>
#include <string.h>

#include "formNodeP.h"
#include "XFDL.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "example_support.h"

#ifndef TB_SAMPLE_FORM
#define TB_SAMPLE_FORM "examples/forms/sample.xfdl"
#endif
#ifndef TB_FILLED_FORM
#define TB_FILLED_FORM "sample-filled.xfdl"
#endif

/* Tells what went wrong, from the calling thread's latest error record. */
static int failed(const char *what) {
    print_error_record("tb_formfill", what);
    return 1;
}

/* "type identifier" of a node; the strings are the caller's. */
static void print_node(const char *indent, VQSObject node) {
    char *type = NULL, *sid = NULL;
    ZFLGetType(node, &type);
    ZFLGetIdentifier(node, &sid);
    printf("%s%s %s", indent, type ? type : "?", sid ? sid : "");
    cp_freeA(type);
    cp_freeA(sid);
}

/* The pages of the form and, under each, its items with their values. */
static void list_form(VQSObject root) {
    for (VQSObject page = ZFLGetChildren(root); page; page = ZFLGetNext(page)) {
        print_node("  ", page);
        putchar('\n');
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            char *value = NULL; /* kept by the node: not freed here */
            print_node("    ", item);
            if (ZFLGetLiteralByRef(item, "value", 0, &value) == 0 && value && *value) printf(" = \"%s\"", value);
            putchar('\n');
        }
    }
    ZEClearError(0); /* items without a value leave a "not found" behind */
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : TB_SAMPLE_FORM;
    const char *output = argc > 2 ? argv[2] : TB_FILLED_FORM;
    const char *pageSid = argc > 4 ? argv[3] : "PAGE2";
    const char *itemSid = argc > 4 ? argv[4] : "APPROVER";
    const char *value = argc > 5 ? argv[5] : "Grace Hopper";
    if (VQSInitialize("tb_formfill", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_formfill: the system did not start\n");
        return 1;
    }
    int result = 1;
    VQSObject form = ZFLReadForm(input, 0), again = NULL;
    if (!form) {
        result = failed("the form was not read");
    } else {
        printf("%s\n", input);
        list_form(form);
        VQSObject field = find_page_item(form, pageSid, itemSid);
        if (!field) {
            fprintf(stderr, "tb_formfill: no item %s on page %s\n", itemSid, pageSid);
        } else if (ZFLSetLiteralByRef(field, "value", 0, value) != 0) {
            result = failed("the field was not set");
        } else if (ZFLWriteForm(form, output, NULL, 0) != 0) {
            result = failed("the form was not written");
        } else if (!(again = ZFLReadForm(output, 0))) {
            result = failed("the written form was not read back");
        } else {
            char *now = NULL; /* kept by the node */
            VQSObject written = find_page_item(again, pageSid, itemSid);
            if (!written || ZFLGetLiteralByRef(written, "value", 0, &now) != 0 || !now) {
                result = failed("the field was not found in the written form");
            } else {
                printf("wrote %s\n%s.%s = \"%s\"\n", output, pageSid, itemSid, now);
                /* The computes of the written form ran again on the new value. */
                printf("%s, as read back:\n", output);
                list_form(again);
                result = strcmp(now, value) == 0 ? 0 : 1;
            }
            ZFLDestroy(again);
        }
        ZFLDestroy(form);
    }
    ShutdownVQS();
    return result;
}
