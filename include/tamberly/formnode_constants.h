/* The codes and flags a caller passes to the form-node (ZFL) functions of formNodeP.h and
 * XFDL.h: where ZFLCreateNode and ZFLDuplicate put a node, what ZFLDereference looks for,
 * how ZFLReadForm reads and ZFLWriteForm writes, the keyword kinds of ZFLFindCodeByName,
 * and the yes/no answers of the form-node functions. Each is defined here once. */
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
    WRITE_NO_COMMENTS = 0x0400          /* comments are left out */
};

#endif
