/* The external event channel's record and constants: the programs of the system (the
 * viewer, the URL agent, the command-line client) hand each other these records through
 * the flat ZEC functions (tamberly/legacy_ext_events.h).
 *
 * A record is made zero-filled by ZECCreateEventRecord and released by
 * ZECFreeEventRecord, which frees the header's texts and the texts and data of the part
 * that `type` selects. Texts are narrow (UTF-8), owned by the record and allocated with
 * the library's string allocator (freed with cp_freeA); `data` is owned by the record and
 * allocated with zt_malloc. Absent texts are NULL. */
#ifndef TAMBERLY_ZEC_EVENT_H
#define TAMBERLY_ZEC_EVENT_H

#include "tb_export.h"

/* Record types. */
enum {
    ZEC_PLAIN = 1,      /* the header alone */
    ZEC_SHUTDOWN = 2,   /* the header alone; sent by ZECBroadcastAppShutdown */
    ZEC_REQUEST = 3,    /* a request (a ping, or data to act on) */
    ZEC_RESULT = 4,     /* the outcome of a request */
    ZEC_DISPLAY = 5,    /* display an address or a file */
    ZEC_ACK = 6,        /* ends an exchange */
    ZEC_DATA = 7,       /* texts and a block of bytes */
    ZEC_BLOCK = 8,      /* a code, two texts and a block of bytes */
    ZEC_REQUEST_EX = 9  /* a request with an action word */
};

/* The message numbers that ZECReceiveEvent takes (the values of their Windows names).
 * ZEC_MSG_POKE and ZEC_MSG_CLOSE hand out a record: the oldest one that the channel
 * received. */
enum {
    ZEC_MSG_INITIATE = 0x3E0,  /* WM_DDE_INITIATE: nothing to do, status 0 */
    ZEC_MSG_TERMINATE = 0x3E1, /* WM_DDE_TERMINATE: nothing to do, status 0 */
    ZEC_MSG_ACK = 0x3E4,       /* WM_DDE_ACK: nothing to do, status 0 */
    ZEC_MSG_POKE = 0x3E7,      /* WM_DDE_POKE: the oldest received record, or none */
    /* Not a DDE message: the oldest received record, or, when none waits, the end of
     * listening under the identifier (a program that ends takes its records this way). */
    ZEC_MSG_CLOSE = 0x3EF
};

/* The word a receiver answers each record with (2 bytes, little-endian). ZEC_ACK_GONE
 * comes from a program that has stopped answering under the name (ZEC_MSG_CLOSE):
 * it did not take the record, and the sender goes on as if nobody listened. */
enum {
    ZEC_ACK_ACCEPTED = 0x8000,
    ZEC_ACK_REFUSED = 0x0000,
    ZEC_ACK_GONE = 0x0001
};

/* The format version that records are written in; newer records are refused. */
#define ZEC_FORMAT_VERSION 100

/* ZEC_REQUEST. A ping has `url` "application/vexo_ping; item=\"\"" and `deleteData` -1. */
typedef struct ZECRequestPart {
    char *dataPath;       /* file with the request's data */
    char *url;            /* the address the request is for */
    int16_t deleteData;   /* non-zero: the receiver deletes `dataPath` after use */
    char *optionA;
    char *replyType;      /* content type expected back */
    char *optionB;
    int16_t requestFlags;
    char *dataType;       /* content type of the data file */
} ZECRequestPart;

/* ZEC_RESULT. */
typedef struct ZECResultPart {
    char *resultPath;
    int16_t resultFlag;
    int16_t resultStatus;
    char *resultType;
} ZECResultPart;

/* ZEC_DISPLAY. */
typedef struct ZECDisplayPart {
    char *url;
    char *contentType;
    int16_t displayFlag;
} ZECDisplayPart;

/* ZEC_ACK: -1 cancels a request, 0 answers a ping. */
typedef struct ZECAckPart {
    int16_t status;
} ZECAckPart;

/* ZEC_DATA: `data` holds `dataLength` bytes; a non-zero `freeData` makes ZECSendEvent
 * release the data once it is written (then `data` is NULL and `dataLength` 0). */
typedef struct ZECDataPart {
    char *text1;
    char *text2;
    char *text3;
    char *text4;
    int16_t code;
    char *text5;
    int32_t dataLength;
    void *data;
    int16_t freeData;
    int16_t code2;
    char *text6;
} ZECDataPart;

/* ZEC_BLOCK: `data` holds `dataLength` bytes. */
typedef struct ZECBlockPart {
    int16_t code;
    char *text1;
    char *text2;
    int32_t dataLength;
    void *data;
} ZECBlockPart;

/* ZEC_REQUEST_EX: the fields of ZEC_REQUEST, then the action. */
typedef struct ZECRequestExPart {
    char *dataPath;
    char *url;
    int16_t deleteData;
    char *optionA;
    char *replyType;
    char *optionB;
    int16_t requestFlags;
    char *dataType;
    char *action;         /* "link", "done", "submit", "replace", "refresh" */
    char *actionText;
    int16_t actionFlag;
} ZECRequestExPart;

/* One event record: the header, then the part of its type. */
typedef struct ZECEventRecord {
    int16_t type;          /* ZEC_PLAIN ... ZEC_REQUEST_EX; other numbers carry the header alone */
    char *configFile;      /* the sender's application configuration file */
    intptr_t senderWindow; /* on receipt: the sender's process id */
    char *senderId;        /* the sender's identifier */
    int32_t requestKey;    /* chosen by a requester; replies carry it back */
    intptr_t targetWindow; /* on receipt: the receiver's process id */
    char *extraText;
    union {
        ZECRequestPart request;
        ZECResultPart result;
        ZECDisplayPart display;
        ZECAckPart ack;
        ZECDataPart data;
        ZECBlockPart block;
        ZECRequestExPart requestEx;
    } u;
} ZECEventRecord;

#endif
