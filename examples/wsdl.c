/* The web-service functions end to end, over a stand-in implementation (the system has
 * none of its own): registers the stand-in factory, finds it as the WSDL factory
 * singleton, creates a definition, sets and reads its target namespace in both string
 * kinds (the stand-in keeps narrow text, so the wide calls convert), keeps a name in a
 * wide binding fault and a long part in a WSIF message, and releases everything. */
#include <stdio.h>

#include "WSDLBindingFault.h"
#include "WSDLDefinition.h"
#include "WSDLFactory.h"
#include "WSIFMessage.h"
#include "example_support.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"
#include "wsdl_standin.h"

static const char *kProgram = "tb_wsdl";

/* Prints a wide text as UTF-8. */
static void print_wide(const char *label, const TBWChar *text) {
    char *narrow = NULL;
    if (text && ConvertWToA(text, &narrow) == 0) printf("%s: %s\n", label, narrow);
    cp_freeA(narrow);
}

static int run(void) {
    if (wsdl_standin_register() != 0) {
        print_error_record(kProgram, "the stand-in did not register");
        return 1;
    }
    VQSObject factory = NULL, again = NULL, definition = NULL;
    if (WSDLFactory_GetSingleton(&factory) != 0 || WSDLFactory_GetSingleton(&again) != 0) {
        print_error_record(kProgram, "no WSDL factory");
        return 1;
    }
    printf("factory found twice, the same object: %s\n", factory == again ? "yes" : "no");
    VQSObject_ReleaseRef(again);
    if (WSDLFactory_NewDefinition(factory, &definition) != 0) {
        print_error_record(kProgram, "no definition");
        return 1;
    }
    int failed = 0;
    char *narrow = NULL;
    TBWChar *wide = NULL;
    failed |= WSDLDefinition_SetTargetNamespace(definition, "urn:example:Z\xC3\xBCrich") != 0;
    failed |= WSDLDefinition_GetTargetNamespaceW(definition, &wide) != 0;
    print_wide("target namespace, read wide", wide);
    cp_freeW(wide);
    static const TBWChar kWideNamespace[] = {'u', 'r', 'n', ':', 'w', 'i', 'd', 'e', 0};
    failed |= WSDLDefinition_SetTargetNamespaceW(definition, kWideNamespace) != 0;
    failed |= WSDLDefinition_GetTargetNamespace(definition, &narrow) != 0;
    printf("target namespace, read narrow: %s\n", narrow ? narrow : "(none)");
    cp_freeA(narrow);

    VQSObject fault = wsdl_standin_new("com.Tamberly.wsdl.WSDLBindingFault");
    VQSObject message = wsdl_standin_new("com.Tamberly.wsif.WSIFMessage");
    failed |= !fault || !message;
    if (!failed) {
        narrow = NULL;
        failed |= WSDLBindingFault_SetName(fault, "InvalidOrder") != 0;
        failed |= WSDLBindingFault_GetName(fault, &narrow) != 0;
        printf("binding fault name: %s\n", narrow ? narrow : "(none)");
        cp_freeA(narrow);
        int32_t value = 0;
        failed |= WSIFMessage_SetLongPart(message, "quantity", 42) != 0;
        failed |= WSIFMessage_GetLongPart(message, "quantity", &value) != 0;
        printf("message part quantity: %d\n", (int)value);
        /* A part the message does not hold: the implementation's failure becomes -1. */
        printf("missing part: %d\n", (int)WSIFMessage_GetLongPart(message, "price", &value));
        ZEClearError(0);
    }
    if (failed) print_error_record(kProgram, "a call failed");
    VQSObject_ReleaseRef(message);
    VQSObject_ReleaseRef(fault);
    VQSObject_ReleaseRef(definition);
    VQSObject_ReleaseRef(factory);
    wsdl_standin_unregister();
    return failed;
}

int main(void) {
    if (VQSInitialize(kProgram, "6.5.0", "6.5") != 0) {
        fprintf(stderr, "%s: the system did not start\n", kProgram);
        return 1;
    }
    int failed = run();
    return ShutdownVQS() == 0 && !failed ? 0 : 1;
}
