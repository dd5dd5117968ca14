/* What a program learns from a refused call: each call below gives a function an object it
 * cannot take (an object of another interface, a node of a destroyed form, null) or a null
 * argument, and reads the newest error record (ZERetrieveError). Each refusal must name the
 * function that refused, what was wrong (the argument, or the interface the function needs
 * and the class of the object it was given) and give the message the headers name.
 *
 *   tb_refusals <form>
 *
 * Prints one line per call with the message and the text, and "FAILED: ..." for each call
 * whose record says less; the exit status is the number of such calls. */
#include <stdio.h>
#include <string.h>

#include "DOMBuilder.h"
#include "DOMImplementationRegistry.h"
#include "DataPool.h"
#include "DataPoolManager.h"
#include "Node.h"
#include "ObjectModelManager.h"
#include "SecurityManager.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_startup.h"

/* The objects the calls are given. */
static VQSObject g_registry, g_manager, g_form, g_item, g_gone, g_goneItem, g_pool;

/* Each call returns nonzero when it failed as a refused call must: its failure value, and
 * every out it was given left empty. */
static int identifier_of_registry(void) {
    char *s = NULL;
    return ZFLGetIdentifier(g_registry, &s) == -1 && !s;
}
static int first_child_of_form(void) {
    VQSObject child = NULL;
    return Node_GetFirstChild(g_form, &child) == -1 && !child;
}
static int profile_value_of_model_manager(void) {
    char *value = NULL;
    return SecurityManager_GetProfileValue(g_manager, "AllowedEngines", &value) == -1 && !value;
}
static int first_child_of_destroyed_form(void) {
    VQSObject child = NULL;
    return Node_GetFirstChild(g_gone, &child) == -1 && !child;
}
static int parse_into_destroyed_form(void) {
    VQSObject document = NULL;
    /* The pool is required: given one, the call is refused for its first argument. */
    return DOMBuilder_ParsePool(g_gone, g_pool, &document) == -1 && !document;
}
static int node_type_of_registry(void) {
    uint16_t type = 1;
    return Node_GetNodeType(g_registry, &type) == -1;
}
static int literal_of_no_node(void) {
    char *literal = NULL;
    return ZFLGetLiteralByRef(NULL, "value", 0, &literal) == -1 && !literal;
}
static int literal_of_registry(void) {
    char *literal = NULL;
    return ZFLGetLiteralByRef(g_registry, "value", 0, &literal) == -1 && !literal;
}
static int identifier_of_destroyed_node(void) {
    char *s = NULL;
    return ZFLGetIdentifier(g_goneItem, &s) == -1 && !s;
}
static int type_of_destroyed_node(void) {
    char *s = NULL;
    return ZFLGetType(g_goneItem, &s) == -1 && !s;
}
static int children_of_destroyed_form(void) { return ZFLGetChildren(g_gone) == NULL; }
static int destroy_destroyed_form(void) { return ZFLDestroy(g_gone) == -1; }
static int set_literal_of_destroyed_form(void) { return ZFLSetLiteralByRef(g_gone, "value", 0, "3") == -1; }
static int open_no_file(void) { return DPOpenFile(NULL, "rb") == NULL; }
static int read_no_file(void) { return ZFLReadForm(NULL, 0) == NULL; }
static int read_no_pool(void) { return ZFLReadFormPool(NULL, 0) == NULL; }
static int read_document_of_no_file(void) {
    VQSObject form = NULL;
    return ZFLReadDocument(NULL, 0, NULL, NULL, &form) == -1 && !form;
}
static int write_to_no_file(void) { return ZFLWriteForm(g_form, NULL, NULL, 0) == -1; }
static int position_of_no_pool(void) { return DPTell(NULL) == 0; }
static int position_of_form(void) { return DPTell(g_form) == 0; }
static int tabbed_list_of_registry(void) { return ZFLBuildTabbedList(g_registry) == NULL; }
static int debug_text_of_form(void) { return ZFLNodeDebug(g_form, 0) == NULL; }

/* What the record must say: its message, the function the text begins with ("<function>:
 * ...", null for a text of no function's) and further words of the text. A word "=class"
 * stands for the class of the object the case names. */
struct Case {
    const char *what;
    int (*call)(void);
    int32_t message;
    const char *function;
    const char *words[3];
    VQSObject *object; /* whose class "=class" names */
};

static const struct Case kCases[] = {
    {"a form-node function on the DOM registry", identifier_of_registry, TB_MSG_INVALID_PARAMETERS,
     "ZFLGetIdentifier", {"com.vexo.xfdl.formNodeP", "=class"}, &g_registry},
    {"a DOM node function on a form node", first_child_of_form, TB_MSG_INVALID_PARAMETERS,
     "Node_GetFirstChild", {"com.Tamberly.dom.Node", "=class"}, &g_form},
    {"a security manager function on the object-model manager", profile_value_of_model_manager,
     TB_MSG_INVALID_PARAMETERS, "SecurityManager_GetProfileValue", {"SecurityManager", "=class"}, &g_manager},
    {"a DOM node function on a destroyed form", first_child_of_destroyed_form, TB_MSG_INVALID_PARAMETERS,
     "Node_GetFirstChild", {"com.Tamberly.dom.Node", "=class"}, &g_gone},
    {"a builder function on a destroyed form", parse_into_destroyed_form, TB_MSG_INVALID_PARAMETERS,
     "DOMBuilder_ParsePool", {"com.Tamberly.dom.ls.DOMBuilder", "=class"}, &g_gone},
    {"a DOM node function on the DOM registry", node_type_of_registry, TB_MSG_INVALID_PARAMETERS,
     "Node_GetNodeType", {"com.Tamberly.dom.Node", "=class"}, &g_registry},
    {"a kept literal of a form node on the DOM registry", literal_of_registry, TB_MSG_INVALID_PARAMETERS,
     "ZFLGetLiteralByRef", {"com.vexo.xfdl.formNodeP", "=class"}, &g_registry},
    {"a tabbed list of the DOM registry", tabbed_list_of_registry, TB_MSG_INVALID_PARAMETERS,
     "ZFLBuildTabbedList", {"com.vexo.xfdl.formNodeP", "=class"}, &g_registry},
    {"a literal of no node", literal_of_no_node, TB_MSG_INVALID_PARAMETERS,
     "ZFLGetLiteralByRef", {"object", "null"}, NULL},
    {"the identifier of a node of a destroyed form", identifier_of_destroyed_node, TB_MSG_CALL_FAILED,
     "ZFLGetIdentifier", {"destroyed"}, NULL},
    {"the type of a node of a destroyed form", type_of_destroyed_node, TB_MSG_CALL_FAILED,
     "ZFLGetType", {"destroyed"}, NULL},
    {"the pages of a destroyed form", children_of_destroyed_form, TB_MSG_CALL_FAILED,
     "ZFLGetChildren", {"destroyed"}, NULL},
    {"a destroyed form destroyed again", destroy_destroyed_form, TB_MSG_CALL_FAILED,
     "ZFLDestroy", {"destroyed"}, NULL},
    {"a literal set in a destroyed form", set_literal_of_destroyed_form, TB_MSG_CALL_FAILED,
     "ZFLSetLiteralByRef", {"destroyed"}, NULL},
    /* A null argument that the function's implementation refuses: its 107 is the newest
     * record, as for the arguments the C function refuses itself. */
    {"a file pool of no file", open_no_file, TB_MSG_INVALID_PARAMETERS, "DPOpenFile", {"file", "null"}, NULL},
    {"a form written to no file", write_to_no_file, TB_MSG_INVALID_PARAMETERS, "ZFLWriteForm", {"file", "null"}, NULL},
    {"a form read from no file", read_no_file, TB_MSG_INVALID_PARAMETERS, "ZFLReadForm", {"file", "null"}, NULL},
    {"a form read from no pool", read_no_pool, TB_MSG_INVALID_PARAMETERS, "ZFLReadFormPool", {"pool", "null"}, NULL},
    {"a document read from no file", read_document_of_no_file, TB_MSG_INVALID_PARAMETERS, "ZFLReadDocument",
     {"file", "null"}, NULL},
    {"the position of no pool", position_of_no_pool, TB_MSG_INVALID_PARAMETERS, "DPTell", {"object", "null"}, NULL},
    /* A function the system's nodes do not carry out: the function's own record passes the
     * implementation's 144 on, with its text. */
    {"a function not carried out", debug_text_of_form, TB_MSG_CALL_FAILED, NULL,
     {"The function is currently unimplemented."}, NULL},
    {"the position of a form node", position_of_form, TB_MSG_INVALID_PARAMETERS,
     "DPTell", {"com.vexo.io.DataPool", "=class"}, &g_form},
};

/* The class of an object as the object system names it (the caller frees it). */
static char *class_of(VQSObject object) {
    char *name = NULL;
    uint32_t version = 0;
    if (VQSObject_GetObjectClass(object, &name, &version) != 0) return NULL;
    return name;
}

static int run(const struct Case *c) {
    ZEClearError(0);
    int failures = 0;
    int refused = c->call();
    int32_t message = 0, kind = 0;
    char *text = NULL;
    ZERetrieveError(0, NULL, &kind, NULL, NULL, &message, &text);
    printf("%s: message %d, %s\n", c->what, (int)message, text ? text : "(no text)");
    /* A refused argument is a new error (kind 8); a failure passed on is kind 32. */
    if (kind != (c->message == TB_MSG_INVALID_PARAMETERS ? TB_ERRKIND_NEW : TB_ERRKIND_CALL)) {
        printf("FAILED: %s: kind %d\n", c->what, (int)kind);
        ++failures;
    }
    if (!refused) {
        printf("FAILED: %s: the call did not fail as refused calls do\n", c->what);
        ++failures;
    }
    if (message != c->message) {
        printf("FAILED: %s: message %d, not %d\n", c->what, (int)message, (int)c->message);
        ++failures;
    }
    if (c->function) {
        char named[128];
        snprintf(named, sizeof named, "%s:", c->function);
        if (!text || !strstr(text, named)) {
            printf("FAILED: %s: the text does not begin with \"%s\"\n", c->what, named);
            ++failures;
        }
    }
    for (int i = 0; i < 3 && c->words[i]; ++i) {
        char *owned = NULL;
        const char *word = c->words[i];
        if (strcmp(word, "=class") == 0) word = owned = class_of(*c->object);
        if (!word || !text || !strstr(text, word)) {
            printf("FAILED: %s: the text does not name \"%s\"\n", c->what, word ? word : "(no class)");
            ++failures;
        }
        cp_freeA(owned);
    }
    cp_freeA(text);
    return failures;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tb_refusals <form>\n");
        return 2;
    }
    if (VQSInitialize("tb_refusals", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_refusals: the system did not start\n");
        return 2;
    }
    /* A form that stays, and a destroyed form's root and one of its nodes: the node is held
     * by a reference of its own, so the handle stays an object after the form ends. The
     * destroyed form is read last: no read after it may take its root again. */
    if (DOMImplementationRegistry_GetSingleton(&g_registry) != 0 || ObjectModelManager_GetSingleton(&g_manager) != 0 ||
        !(g_form = ZFLReadForm(argv[1], 0)) || !(g_item = ZFLGetChildren(ZFLGetChildren(g_form))) ||
        !(g_gone = ZFLReadForm(argv[1], 0)) || !(g_goneItem = ZFLGetChildren(ZFLGetChildren(g_gone))) ||
        VQSObject_AddRef(g_goneItem) != 0 || ZFLDestroy(g_gone) != 0 || DPOpenTemporary("wb+", &g_pool) != 0 ||
        !g_pool) {
        fprintf(stderr, "tb_refusals: the objects were not made\n");
        return 2;
    }
    int failures = 0;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) failures += run(&kCases[i]);
    ZEClearError(0);
    printf("%d calls, %d failures\n", (int)(sizeof kCases / sizeof kCases[0]), failures);
    DPClose(&g_pool);
    ZFLDestroy(g_form);
    VQSObject_ReleaseRef(g_goneItem);
    VQSObject_ReleaseRef(g_manager);
    VQSObject_ReleaseRef(g_registry);
    ShutdownVQS();
    return failures > 255 ? 255 : failures;
}
