/* What the example programs share: telling the calling thread's latest error record under
 * the program's name, and finding an item by its page's identifier and its own. */
#ifndef TB_EXAMPLE_SUPPORT_H
#define TB_EXAMPLE_SUPPORT_H

#include <stdio.h>
#include <string.h>

#include "formNodeP.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"

/* Prints "program: what (message N text)" from the latest error record, then clears it. */
static inline void print_error_record(const char *program, const char *what) {
    char *text = NULL;
    int32_t message = 0;
    ZERetrieveError(0, NULL, NULL, NULL, NULL, &message, &text);
    fprintf(stderr, "%s: %s (message %d %s)\n", program, what, (int)message, text ? text : "");
    cp_freeA(text);
    ZEClearError(0);
}

/* The item of the given identifier on the page of the given identifier, or null. */
static inline VQSObject find_page_item(VQSObject root, const char *pageSid, const char *itemSid) {
    for (VQSObject page = ZFLGetChildren(root); page; page = ZFLGetNext(page)) {
        char *sid = NULL;
        ZFLGetIdentifier(page, &sid);
        int match = sid && strcmp(sid, pageSid) == 0;
        cp_freeA(sid);
        if (!match) continue;
        for (VQSObject item = ZFLGetChildren(page); item; item = ZFLGetNext(item)) {
            ZFLGetIdentifier(item, &sid);
            match = sid && strcmp(sid, itemSid) == 0;
            cp_freeA(sid);
            if (match) return item;
        }
    }
    return NULL;
}

#endif
