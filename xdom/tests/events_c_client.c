/* A client written in C: it registers a listener of its own on a parsed form's document
 * through the narrow C functions, changes the tree through C functions, and writes one
 * line per event it hears ("type target@current"). system_events.cpp runs it. */
#include <stdio.h>
#include <string.h>

#include "CharacterData.h"
#include "Document.h"
#include "Element.h"
#include "Event.h"
#include "EventListener.h"
#include "Node.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

enum { HANDLE_EVENT_ID = 118111, ELEMENT_NODE = 1 };

static char *g_log;
static size_t g_size;

static void append(const char *text) {
    size_t used = strlen(g_log);
    if (used + 1 < g_size) snprintf(g_log + used, g_size - used, "%s", text);
}

static void append_name(VQSObject node) {
    char *name = NULL;
    if (node) Node_GetNodeName(node, &name);
    append(name ? name : "-");
    cp_freeA(name);
}

static int32_t on_event(VQSObject listener, VQSObject event) {
    char *type = NULL;
    VQSObject target = NULL, current = NULL;
    (void)listener;
    if (Event_GetType(event, &type) != 0) return 1;
    Event_GetTargetNode(event, &target);
    Event_GetCurrentNode(event, &current);
    append(type);
    append(" ");
    append_name(target);
    append("@");
    append_name(current);
    append("\n");
    cp_freeA(type);
    if (target) VQSObject_ReleaseRef(target);
    if (current) VQSObject_ReleaseRef(current);
    return 0;
}

/* The first element child of `parent` with the name (a new reference), or NULL. */
static VQSObject child_named(VQSObject parent, const char *wanted) {
    VQSObject child = NULL;
    if (!parent) return NULL;
    Node_GetFirstChild(parent, &child);
    while (child) {
        uint16_t type = 0;
        char *name = NULL;
        VQSObject next = NULL;
        int found;
        Node_GetNodeType(child, &type);
        Node_GetNodeName(child, &name);
        found = type == ELEMENT_NODE && name && strcmp(name, wanted) == 0;
        cp_freeA(name);
        if (found) return child;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    return NULL;
}

static void release(VQSObject object) {
    if (object) VQSObject_ReleaseRef(object);
}

/* Runs the client on a document of the form
 * XFDL/page/field/{value(text), itemlocation/{ae, x, ae}}. 0 when every call succeeded. */
int events_c_client_run(VQSObject document, char *log, size_t size) {
    static const char *const types[] = {
        "DOMNodeInserted",         "DOMElementInserted",           "DOMNodeRemovedAfter",
        "DOMElementRemoved",       "DOMCharacterDataModified",     "DOMXFDLValueChanged",
        "DOMAttrModified",
    };
    VQSObject listener, root = NULL, page, field, value, itemlocation, x, text = NULL, removed = NULL,
                        appended = NULL;
    int failures = 0;
    size_t i;

    g_log = log;
    g_size = size;
    log[0] = '\0';
    /* Its own method table (copy flag -1): installing the procedure rewires no other
     * listener of the class. */
    listener = VQSObject_AllocateObject("com.Tamberly.dom.events.EventListener", 0x01000300u, -1, 0);
    if (!listener) return -1;
    failures += EventListener_SetObjectProc(listener, (VQSProc)on_event, HANDLE_EVENT_ID) != 0;
    for (i = 0; i < sizeof types / sizeof types[0]; ++i)
        failures += Node_AddEventListener(document, NULL, types[i], listener, 0, 0) != 0;

    Document_GetDocumentElement(document, &root);
    page = child_named(root, "page");
    field = child_named(page, "field");
    value = child_named(field, "value");
    itemlocation = child_named(field, "itemlocation");
    x = child_named(itemlocation, "x");
    if (!x || !value) failures++;

    append("-- remove\n");
    failures += Node_RemoveChild(itemlocation, x, &removed) != 0;
    append("-- append\n");
    failures += Node_AppendChild(itemlocation, x, &appended) != 0;
    append("-- text\n");
    Node_GetFirstChild(value, &text);
    failures += CharacterData_SetData(text, "bye") != 0;
    append("-- attribute\n");
    failures += Element_SetAttributeNS(value, NULL, "encoding", "plain") != 0;

    release(text);
    release(removed);
    release(appended);
    release(x);
    release(itemlocation);
    release(value);
    release(field);
    release(page);
    release(root);
    release(listener);
    return failures;
}
