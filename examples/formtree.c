/* Prints the outline of an XML or XFDL file and counts its nodes, reading it into a DOM
 * document through the C functions of the API library.
 *
 *   tb_formtree [file]     (default: the sample form examples/forms/sample.xfdl)
 *
 * The outline shows one element per line, indented by depth, with its "sid" attribute
 * and, for an element whose only content is text, that text. */
#include <stdio.h>
#include <string.h>

#include "DOMBuilder.h"
#include "DOMImplementation.h"
#include "DOMImplementationLS.h"
#include "DOMImplementationRegistry.h"
#include "DataPoolManager.h"
#include "Element.h"
#include "NamedNodeMap.h"
#include "Node.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_constants.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

#ifndef TB_SAMPLE_FORM
#define TB_SAMPLE_FORM "examples/forms/sample.xfdl"
#endif


struct counts {
    long elements, attributes, texts, comments, instructions, items;
};

/* The text of an element whose children are all text, or NULL (free with cp_freeA). */
static char *only_text(VQSObject element) {
    VQSObject child = NULL;
    int only = 1, any = 0;
    Node_GetFirstChild(element, &child);
    while (child) {
        uint16_t type = 0;
        Node_GetNodeType(child, &type);
        if (type == DOM_TEXT_NODE || type == DOM_CDATA_SECTION_NODE)
            any = 1;
        else
            only = 0;
        VQSObject next = NULL;
        Node_GetNextSibling(child, &next);
        VQSObject_ReleaseRef(child);
        child = next;
    }
    char *text = NULL;
    if (only && any) Node_GetTextContent(element, &text);
    return text;
}

static int blank(const char *text) {
    for (; text && *text; ++text)
        if (!strchr(" \t\r\n", *text)) return 0;
    return 1;
}

/* Counts one node and, for an element, prints its outline line. */
static void visit(VQSObject node, int depth, struct counts *n) {
    uint16_t type = 0;
    Node_GetNodeType(node, &type);
    if (type == DOM_COMMENT_NODE) n->comments++;
    if (type == DOM_PROCESSING_INSTRUCTION_NODE) n->instructions++;
    if (type == DOM_TEXT_NODE || type == DOM_CDATA_SECTION_NODE) {
        char *value = NULL;
        Node_GetNodeValue(node, &value);
        if (!blank(value)) n->texts++;
        cp_freeA(value);
    }
    if (type != DOM_ELEMENT_NODE) return;

    n->elements++;
    VQSObject attributes = NULL;
    uint32_t count = 0;
    if (Node_GetAttributes(node, &attributes) == 0 && attributes) {
        NamedNodeMap_GetLength(attributes, &count);
        VQSObject_ReleaseRef(attributes);
    }
    n->attributes += count;

    char *name = NULL, *sid = NULL;
    Node_GetLocalName(node, &name);
    Element_GetAttribute(node, "sid", &sid);
    if (sid && *sid) n->items++;
    char *text = only_text(node);
    printf("%*s%s", depth * 2, "", name ? name : "?");
    if (sid && *sid) printf(" sid=%s", sid);
    if (text && !blank(text)) printf(" = \"%s\"", text);
    putchar('\n');
    cp_freeA(name);
    cp_freeA(sid);
    cp_freeA(text);
}

/* Visits every node of the document below its top, in document order. A loop over the
 * first-child, next-sibling and parent links, so that however deep a file nests, the walk
 * needs no more stack; each step holds one node reference. */
static void walk(VQSObject document, struct counts *n) {
    VQSObject node = NULL;
    int depth = 1;
    Node_GetFirstChild(document, &node);
    while (node) {
        visit(node, depth, n);
        VQSObject next = NULL;
        Node_GetFirstChild(node, &next);
        if (next) {
            depth++;
        } else {
            /* Up to the nearest node with a following sibling; none once back at the top. */
            while (node) {
                Node_GetNextSibling(node, &next);
                if (next || depth == 1) break;
                VQSObject parent = NULL;
                Node_GetParentNode(node, &parent);
                VQSObject_ReleaseRef(node);
                node = parent;
                depth--;
            }
        }
        if (node) VQSObject_ReleaseRef(node);
        node = next;
    }
}

/* A DOM builder from the registry's implementation: its load-and-save factory is the
 * implementation's feature "LS-Load" 3.0, and the factory makes the builder. */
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

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : TB_SAMPLE_FORM;
    if (VQSInitialize("tb_formtree", "6.5.0", "6.5") != 0) {
        fprintf(stderr, "tb_formtree: the system did not start\n");
        return 1;
    }
    int result = 1;
    VQSObject builder = new_builder();
    VQSObject pool = builder ? DPOpenFile(path, "rb") : NULL;
    VQSObject document = NULL;
    if (!builder)
        fprintf(stderr, "tb_formtree: no DOM builder\n");
    else if (!pool)
        fprintf(stderr, "tb_formtree: cannot open %s\n", path);
    else if (DOMBuilder_ParsePool(builder, pool, &document) != 0 || !document) {
        char *text = NULL;
        int32_t message = 0;
        ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
        fprintf(stderr, "tb_formtree: %s is not well-formed (message %d)%s\n", path, (int)message, text ? text : "");
        cp_freeA(text);
    } else {
        struct counts n = {0, 0, 0, 0, 0, 0};
        printf("%s\n", path);
        walk(document, &n);
        printf("elements %ld, attributes %ld, text nodes %ld, comments %ld, processing instructions %ld, "
               "items with a sid %ld\n",
               n.elements, n.attributes, n.texts, n.comments, n.instructions, n.items);
        result = 0;
    }
    if (document) VQSObject_ReleaseRef(document);
    if (pool) DPClose(&pool);
    if (builder) VQSObject_ReleaseRef(builder);
    ShutdownVQS();
    return result;
}
