/* The XML data model of a form: reads a form whose fields are bound to an XML instance,
 * prints the instance, sets a bound field and prints the instance again (the binding has
 * carried the new value into it), then writes the data that the form's submission sends
 * for its submit button and prints those bytes with their content type. The button's
 * transmit filter leaves a field out of the form's submission; the instance node bound to
 * that field is left out of the data as well.
 *
 *   tb_bindmodel [form [output-folder [page item value]]]
 *
 * By default it reads examples/forms/leave-data.xfdl, sets PAGE1.NAME to "Grace Hopper",
 * submits through the button SEND and writes "leave-instance.xml" and "leave-data.xml"
 * into the current folder. */
#include <stdio.h>
#include <string.h>

#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "example_support.h"

#ifndef TB_DATA_FORM
#define TB_DATA_FORM "examples/forms/leave-data.xfdl"
#endif

/* Tells what went wrong, from the calling thread's latest error record. */
static int failed(const char *what) {
    print_error_record("tb_bindmodel", what);
    return 1;
}

/* Prints a file's bytes, then a line end. */
static int print_file(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "tb_bindmodel: %s cannot be read\n", path);
        return 1;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) fwrite(buffer, 1, n, stdout);
    fclose(f);
    putchar('\n');
    return 0;
}

/* Writes the instance "leave" into the file and prints it under a heading. */
static int show_instance(VQSObject form, const char *path, const char *heading) {
    if (ZFLExtractInstance(form, "leave", NULL, NULL, path, 0, NULL, NULL, NULL) != 0)
        return failed("the instance was not written");
    printf("%s:\n", heading);
    return print_file(path);
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : TB_DATA_FORM;
    const char *folder = argc > 2 ? argv[2] : ".";
    const char *pageSid = argc > 5 ? argv[3] : "PAGE1";
    const char *itemSid = argc > 5 ? argv[4] : "NAME";
    const char *value = argc > 5 ? argv[5] : "Grace Hopper";
    char instancePath[4096], dataPath[4096];
    snprintf(instancePath, sizeof instancePath, "%s/leave-instance.xml", folder);
    snprintf(dataPath, sizeof dataPath, "%s/leave-data.xml", folder);
    if (VQSInitialize("tb_bindmodel", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_bindmodel: the system did not start\n");
        return 1;
    }
    VQSObject form = ZFLReadForm(input, 0);
    if (!form) {
        return failed("the form was not read");
    }
    printf("%s\n", input);
    VQSObject field = find_page_item(form, pageSid, itemSid), button = find_page_item(form, "PAGE1", "SEND");
    int result = 1;
    char *type = NULL;
    if (!field || !button) {
        fprintf(stderr, "tb_bindmodel: no item %s on page %s, or no button SEND\n", itemSid, pageSid);
    } else if (show_instance(form, instancePath, "instance as read") != 0) {
    } else if (ZFLSetLiteralByRef(field, "value", 0, value) != 0) {
        result = failed("the field was not set");
    } else if (printf("%s.%s = \"%s\"\n", pageSid, itemSid, value) < 0 ||
               show_instance(form, instancePath, "instance after the change") != 0) {
    } else if (ZFLWriteDocument(form, dataPath, button, WRITE_FOR_TRANSMIT, "application/xml; id=send", &type) != 0) {
        result = failed("the submission's data was not written");
    } else {
        printf("submission send (%s):\n", type ? type : "?");
        result = print_file(dataPath);
    }
    cp_freeA(type);
    ZFLDestroy(form);
    return result;
}
