/* The codes and flags a caller passes to the form-node (ZFL) functions of formNodeP.h and
 * XFDL.h: where ZFLCreateNode and ZFLDuplicate put a node, what ZFLDereference looks for,
 * how ZFLReadForm reads and ZFLWriteForm writes, the keyword kinds of ZFLFindCodeByName,
 * the node kinds of ZFLGetNodeType, the signature states, and the yes/no answers of the
 * form-node functions; with them the values a program reads or gives elsewhere in the C
 * API: the DOM node types (Node_GetNodeType), the builder modes of
 * DOMImplementationLS_CreateDOMBuilder, the running states of VQSGetRunningState and the
 * handler types and match values of ZERegisterErrorHandler. Each is defined here once. */
#ifndef TAMBERLY_FORMNODE_CONSTANTS_H
#define TAMBERLY_FORMNODE_CONSTANTS_H

/* Yes and no: the form-node functions answer 0 for yes and -1 for no, in their results,
 * their out values and their yes/no arguments. */
enum {
    ZFL_YES = 0,
    ZFL_NO = -1
};

/* Node placements (the 16-bit `relation` of ZFLCreateNode, the placement of
 * ZFLDuplicate): where the new node goes relative to the node the call is made on. */
enum {
    PLACE_LAST_CHILD = 1,  /* appended as the node's last child */
    PLACE_AFTER_NODE = 2,  /* after the node under its parent (appended when it is the last) */
    PLACE_BEFORE_NODE = 3, /* before the node under its parent */
    PLACE_NONE = 4,        /* ZFLDuplicate: not placed, the copy is the root of a form of its
                              own (0 means the same); refused by ZFLCreateNode */
    PLACE_FIRST_CHILD = 5  /* before the node's first child (appended when it has none) */
};

/* Dereference flags (the 32-bit `flags` of ZFLDereference and ZFLDereferenceEx): one kind
 * in the high 16 bits, refined by the low bits. Flags without a kind (0 included) are
 * refused. */
enum {
    ZFL_REFERENCE_OPTION = 0x10000,    /* a dotted reference from the node ("PAGE1.TOTAL.value",
                                          "value"), down to options and their arguments */
    ZFL_REFERENCE_ITEM = 0x20000,      /* a dotted reference whose last part is an item
                                          ("PAGE1.SIGNATURE") */
    ZFL_REFERENCE_GROUP = 0x30000,     /* a search of the named group (radio buttons, cells) */
    ZFL_REFERENCE_DATAGROUP = 0x40000, /* a search of the named data group */
    ZFL_REFERENCE_ITEM_TYPE = 0x50000, /* a search for items of the named type */
    ZFL_REFERENCE_PAGE = 0x60000,      /* a reference whose first part is a page */
    ZFL_REFERENCE_FORM = 0x70000,      /* a reference from the form's top (0x80000 the same) */
    ZFL_REFERENCE_ELEMENT = 0x90000,   /* a reference to elements and attributes of any name */
    ZFL_REFERENCE_CREATE = 0x0001      /* with OPTION, ITEM_TYPE or ELEMENT: creates what the last
                                          part names when it is missing */
};

/* Reference codes (the 16-bit `referenceCode` of the dereferencing and literal functions):
 * 0 for none, else an item type code (0x2000 + n) or an option code (0x4000 + n) that
 * ZFLFindCodeByName gives; with no reference text the code's keyword is the reference. */
enum {
    ZFL_CODE_NONE = 0,
    ZFL_CODE_UNKNOWN_ITEM_TYPE = 0x3FFF, /* a name that is no XFDL item type */
    ZFL_CODE_UNKNOWN_OPTION = 0x7FFF     /* a name that is no XFDL option; with
                                            ZFL_REFERENCE_OPTION it finds the node's first
                                            option outside the XFDL namespaces */
};

/* Keyword kinds of ZFLFindCodeByName. */
enum {
    ZFL_KIND_OPTION = 0x10000,   /* an option name: answers 0x4000 + n */
    ZFL_KIND_ITEM_TYPE = 0x20000 /* an item type name: answers 0x2000 + n */
};

/* Read flags (the 32-bit `flags` of ZFLReadForm, ZFLReadFormPool, ZFLReadFormFromString
 * and ZFLReadDocument...); 0 reads a form with everything it has. */
enum {
    ZFL_INCLUDE_STORE = 0x1,           /* no longer has an effect */
    ZFL_INCLUDE_RESOLVE = 0x2,         /* no longer has an effect */
    ZFL_COMMENTS_IGNORE = 0x4,         /* refused (message 2355) */
    ZFL_READ_NO_COMPUTES = 0x8,        /* the compute system is not started */
    ZFL_TRANSFER_ITEM_ALLOW = 0x10,    /* refused (message 2356) */
    ZFL_PROVIDE_DEFAULTS = 0x20,       /* refused (message 2357) */
    ZFL_READ_NO_CONTROLLED = 0x800,    /* controlled options are not created */
    ZFL_READ_NO_FORMATS = 0x1000,      /* no edit-check records are made from "format" options */
    ZFL_READ_NO_DATA_MODEL = 0x4000,   /* the XML data model is not built */
    ZFL_READ_NO_CHANGE_LISTS = 0x8000, /* no change lists are kept */
    ZFL_READ_NO_COMPUTE_SYSTEM = 0x10000, /* as ZFL_READ_NO_COMPUTES, with the object
                                           model's read flag 0x4 as well */
    ZFL_READ_NO_BINDINGS = 0x20000,    /* data bindings are inactive */
    ZFL_READ_VALIDATE = 0x40000,       /* the parser validates against the schemas given */
    ZFL_READ_VALIDATION_FAILS = 0x80000, /* validation errors are collected and fail the read */
    ZFL_READ_REQUIREMENTS = 0x100000,  /* XFDL 6.1 requirements are processed */
    ZFL_READ_PROGRESS = 0x200000,      /* progress is reported */
    ZFL_READ_INDENT = 0x400000         /* inserted nodes get indentation white space */
};

/* Write flags (the 32-bit `flags` of ZFLWriteForm, ZFLWriteFormPool, ZFLWriteDocument...);
 * 0 writes the form as it stands. */
enum {
    WRITE_FOR_TRANSMIT = 0x0002,        /* as a submission: the content type of the trigger's
                                           "transmitformat", its transmit filters applied */
    WRITE_FOR_SAVE = 0x0004,            /* as a save: the content type of "saveformat" */
    WRITE_GZIP = 0x0008,                /* the content encoding becomes "gzip" */
    WRITE_FOR_SIGNATURE = 0x0020,       /* the bytes a signature covers ("signformat") */
    WRITE_NO_ENCODING_FILTERS = 0x0040, /* no content-encoding filter is applied */
    WRITE_NO_TRANSMIT_MARKING = 0x0080, /* the transmit filters are not evaluated first */
    WRITE_CONTROLLED_OPTIONS = 0x0100,  /* controlled options are written too */
    WRITE_REMOVE_CVAL = 0x0200,         /* computed values are left out */
    WRITE_NO_COMMENTS = 0x0400,         /* comments are left out */
    WRITE_NO_WAIT = 0x0800              /* to a file (ZFLWriteForm, ZFLWriteDocument): a FIFO
                                           that no program reads is refused at once instead
                                           of waited for, as a window's thread needs */
};

/* Node kinds (the 32-bit kind of ZFLGetNodeType): the XFDL type of the node's element. */
enum {
    ZFL_NODE_FORM = 1,     /* the root element "XFDL" */
    ZFL_NODE_PAGE = 2,     /* a "page" or "globalpage" */
    ZFL_NODE_ITEM = 3,     /* an element with a "sid" below a page */
    ZFL_NODE_OPTION = 4,   /* an element without "sid" whose parent is an item */
    ZFL_NODE_ARGUMENT = 5, /* an element without "sid" deeper below an item */
    ZFL_NODE_OTHER = 6     /* any other element */
};

/* Signature states (the 32-bit state of ZFLVerifySignatureAndLock, and the security
 * manager's SecurityManager_GetSignatureState). ZFLVerifySignature gives no state: its
 * 16-bit message out is 0 for a valid signature, else the id of the message that says why
 * it is not. */
enum {
    ZFL_SIGNATURE_VALID = 0,
    ZFL_SIGNATURE_INVALID = 1,             /* the form no longer matches, or the signature
                                              is broken */
    ZFL_SIGNATURE_UNVERIFIABLE = 2,
    ZFL_SIGNATURE_NOT_AUTHENTICATED = 4,   /* verified, but its signer not authenticated */
    ZFL_SIGNATURE_VALID_BY_APPROVAL = 16,  /* invalid, but approved by a later signature */
    ZFL_SIGNATURE_NOT_VERIFIED = 32        /* not verified yet (counts as invalid) */
};

/* DOM node types (the 16-bit node type of Node_GetNodeType, and the type argument of
 * Node_GetFirstChildByType and the sibling walks): the W3C DOM codes. */
enum {
    DOM_ELEMENT_NODE = 1,
    DOM_ATTRIBUTE_NODE = 2,
    DOM_TEXT_NODE = 3,
    DOM_CDATA_SECTION_NODE = 4,
    DOM_ENTITY_REFERENCE_NODE = 5,
    DOM_ENTITY_NODE = 6,
    DOM_PROCESSING_INSTRUCTION_NODE = 7,
    DOM_COMMENT_NODE = 8,
    DOM_DOCUMENT_NODE = 9,
    DOM_DOCUMENT_TYPE_NODE = 10,
    DOM_DOCUMENT_FRAGMENT_NODE = 11,
    DOM_NOTATION_NODE = 12
};

/* Builder modes (the 16-bit mode of DOMImplementationLS_CreateDOMBuilder), the W3C DOM
 * load-and-save codes. Every builder parses synchronously; the mode is not examined. */
enum {
    DOM_BUILDER_MODE_SYNCHRONOUS = 1,
    DOM_BUILDER_MODE_ASYNCHRONOUS = 2
};

/* Running states of the object system (VQSGetRunningState). */
enum {
    VQS_STATE_LOADED = 100,    /* the library is loaded; the system has not started */
    VQS_STATE_STARTING = 200,  /* the start-up is running */
    VQS_STATE_RUNNING = 300,   /* started */
    VQS_STATE_STOPPING = 400,  /* the shutdown is running */
    VQS_STATE_UNLOADING = 401, /* the shutdown runs as the core module is unloaded */
    VQS_STATE_STOPPED = 500    /* shut down */
};

/* Handler types (ZERegisterErrorHandler, ZERegisterErrorHandlerBySystem): what a handler
 * does with a record it takes. */
enum {
    ZE_HANDLER_PRINT = 0,    /* calls the print function with the record's text */
    ZE_HANDLER_LOG_FILE = 2, /* appends the text to the file named by the handler datum */
    ZE_HANDLER_DISCARD = 5   /* takes the record and does nothing (any other value does
                                the same) */
};

/* Match values of a handler: the match type is a mask of error kinds (TB_ERRKIND_* of
 * tamberly/tb_messages.h), and 0 as the code, location or message matches any. */
enum {
    ZE_MATCH_ANY = 0,          /* code, location or message: any value */
    ZE_MATCH_ALL_TYPES = 127   /* match type: every error kind, 1 to 64 */
};

#endif
