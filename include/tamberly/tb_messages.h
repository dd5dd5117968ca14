/* Error kinds, message ids and status codes of the system, each defined once. */
#ifndef TAMBERLY_TB_MESSAGES_H
#define TAMBERLY_TB_MESSAGES_H

/* Error kinds (types) of an error record. */
enum {
    TB_ERRKIND_LESSER = 2,     /* a lesser problem */
    TB_ERRKIND_NEW = 8,        /* a failure found by the reporting function itself */
    TB_ERRKIND_CALL = 32,      /* a callee's failure passed on; the cause is its status */
    TB_ERRKIND_OS = 64         /* an operating-system failure; the cause is its error code */
};

/* Message ids. */
enum {
    TB_MSG_INVALID_PARAMETERS = 107, /* "Invalid Parameters." */
    TB_MSG_OUT_OF_MEMORY = 108,      /* "Out of memory." */
    TB_MSG_CALL_FAILED = 118,        /* "Internal function call failed." */
    TB_MSG_UNIMPLEMENTED = 144,      /* "The function is currently unimplemented." */
    TB_MSG_NO_GLOBAL_LIST = 149,     /* "The global list does not exist." */
    TB_MSG_NO_LIST_ENTRY = 150,      /* "The entry in the list does not exist." */
    TB_MSG_NO_SINGLETON = 550,       /* no implementation of a singleton */
    TB_MSG_NOT_IMPLEMENTED = 749,    /* method not implemented or interface too old */
    TB_MSG_OS_ERROR = 1001,          /* an operating-system error */
    TB_MSG_LOCK_TIMEOUT = 1897,      /* a lock was not had within its time-out */
    TB_MSG_ENGINE_REGISTERED = 3287, /* "The compute engine has already been registered." */
    TB_MSG_SCHEME_UNSUPPORTED = 3288, /* "The reference scheme is not supported." */
    TB_MSG_ENGINE_NOT_FOUND = 3289,  /* "A compute engine with the specified name could not be found." */
    TB_MSG_CHARSET_UNKNOWN = 3543,   /* "The specified character set is not recognized as a valid character set." */
    TB_MSG_CHARSET_MISSING = 3544,   /* "The specified character set is not installed on this computer." */
    TB_MSG_FT_NO_CHECK_RECORD = 2510,         /* "A new check record could not be created." */
    TB_MSG_FT_INVALID_FORMAT_STRING = 2511,   /* "An invalid format string was detected." */
    TB_MSG_FT_NO_TYPE_ARGUMENT = 2512,        /* "There was no type argument" */
    TB_MSG_FT_UNKNOWN_TYPE = 2513,            /* "The type argument was not recognized" */
    TB_MSG_FT_INVALID_CHECK_ARGUMENT = 2514   /* "A check argument was invalid" */
};

#endif
