// The part of the Netscape plug-in interface (NPAPI) that the plug-in and its test host
// use: instances, streams, windows, errors and reasons, and both function tables with
// their members in the interface's published order, so that a table filled by either side
// matches the other's. Written for this project; a member this project does not use keeps
// its place as a generic function pointer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char *NPMIMEType;

// Interface version: major in the high byte, minor in the low byte.
#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 12
// The first minor version with URL notification (NPN_GetURLNotify, NPP_URLNotify).
#define NPVERS_HAS_NOTIFICATION 9
// The first minor version with NPN_PluginThreadAsyncCall.
#define NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL 19

#define NPERR_NO_ERROR 0
#define NPERR_GENERIC_ERROR 1
#define NPERR_INVALID_INSTANCE_ERROR 2
#define NPERR_INVALID_FUNCTABLE_ERROR 3
#define NPERR_MODULE_LOAD_FAILED_ERROR 4
#define NPERR_OUT_OF_MEMORY_ERROR 5
#define NPERR_INVALID_PLUGIN_ERROR 6
#define NPERR_INVALID_PLUGIN_DIR_ERROR 7
#define NPERR_INCOMPATIBLE_VERSION_ERROR 8
#define NPERR_INVALID_PARAM 9
#define NPERR_INVALID_URL 10
#define NPERR_FILE_NOT_FOUND 11
#define NPERR_NO_DATA 12
#define NPERR_STREAM_NOT_SEEKABLE 13

// Why a stream ended.
#define NPRES_DONE 0
#define NPRES_NETWORK_ERR 1
#define NPRES_USER_BREAK 2

// How a stream is delivered.
#define NP_NORMAL 1
#define NP_SEEK 2
#define NP_ASFILE 3
#define NP_ASFILEONLY 4

// The instance's mode.
#define NP_EMBED 1
#define NP_FULL 2

// Window kinds; under X11 the window member holds the window id.
#define NPWindowTypeWindow 1
#define NPWindowTypeDrawable 2

typedef struct _NPP {
    void *pdata; // the plug-in's
    void *ndata; // the browser's
} NPP_t;
typedef NPP_t *NPP;

typedef struct _NPStream {
    void *pdata; // the plug-in's
    void *ndata; // the browser's
    const char *url;
    uint32_t end; // announced length, 0 when unknown
    uint32_t lastmodified;
    void *notifyData;
    const char *headers;
} NPStream;

typedef struct _NPByteRange {
    int32_t offset;
    uint32_t length;
    struct _NPByteRange *next;
} NPByteRange;

typedef struct _NPSavedData {
    int32_t len;
    void *buf;
} NPSavedData;

typedef struct _NPRect {
    uint16_t top, left, bottom, right;
} NPRect;

typedef struct _NPWindow {
    void *window; // X11: the window id
    int32_t x, y;
    uint32_t width, height;
    NPRect clipRect;
    void *ws_info;
    int type; // NPWindowTypeWindow or NPWindowTypeDrawable
} NPWindow;

typedef struct _NPPrint NPPrint; // never looked into

typedef void (*NPGenericFunc)(void);

// The plug-in's functions, as the browser calls them.
typedef NPError (*NPP_NewProcPtr)(NPMIMEType, NPP, uint16_t, int16_t, char **, char **, NPSavedData *);
typedef NPError (*NPP_DestroyProcPtr)(NPP, NPSavedData **);
typedef NPError (*NPP_SetWindowProcPtr)(NPP, NPWindow *);
typedef NPError (*NPP_NewStreamProcPtr)(NPP, NPMIMEType, NPStream *, NPBool, uint16_t *);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP, NPStream *, NPReason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP, NPStream *, const char *);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP, NPStream *);
typedef int32_t (*NPP_WriteProcPtr)(NPP, NPStream *, int32_t, int32_t, void *);
typedef void (*NPP_PrintProcPtr)(NPP, NPPrint *);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP, void *);
typedef void (*NPP_URLNotifyProcPtr)(NPP, const char *, NPReason, void *);
typedef NPError (*NPP_GetValueProcPtr)(NPP, int, void *);
typedef NPError (*NPP_SetValueProcPtr)(NPP, int, void *);

typedef struct _NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    void *javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
} NPPluginFuncs;

// The browser's functions, as the plug-in calls them.
typedef NPError (*NPN_GetURLProcPtr)(NPP, const char *url, const char *target);
typedef NPError (*NPN_PostURLProcPtr)(NPP, const char *url, const char *target, uint32_t len, const char *buf,
                                      NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream *, NPByteRange *);
typedef NPError (*NPN_NewStreamProcPtr)(NPP, NPMIMEType, const char *target, NPStream **);
typedef int32_t (*NPN_WriteProcPtr)(NPP, NPStream *, int32_t len, void *buf);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP, NPStream *, NPReason);
typedef void (*NPN_StatusProcPtr)(NPP, const char *message);
typedef const char *(*NPN_UserAgentProcPtr)(NPP);
typedef void *(*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void *ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP, const char *url, const char *target, void *notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP, const char *url, const char *target, uint32_t len,
                                            const char *buf, NPBool file, void *notifyData);
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP, void (*func)(void *), void *userData);

typedef struct _NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    NPN_GetURLProcPtr geturl;
    NPN_PostURLProcPtr posturl;
    NPN_RequestReadProcPtr requestread;
    NPN_NewStreamProcPtr newstream;
    NPN_WriteProcPtr write;
    NPN_DestroyStreamProcPtr destroystream;
    NPN_StatusProcPtr status;
    NPN_UserAgentProcPtr uagent;
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPN_MemFlushProcPtr memflush;
    NPN_ReloadPluginsProcPtr reloadplugins;
    NPGenericFunc getJavaEnv;
    NPGenericFunc getJavaPeer;
    NPN_GetURLNotifyProcPtr geturlnotify;
    NPN_PostURLNotifyProcPtr posturlnotify;
    NPGenericFunc getvalue;
    NPGenericFunc setvalue;
    NPGenericFunc invalidaterect;
    NPGenericFunc invalidateregion;
    NPGenericFunc forceredraw;
    NPGenericFunc getstringidentifier;
    NPGenericFunc getstringidentifiers;
    NPGenericFunc getintidentifier;
    NPGenericFunc identifierisstring;
    NPGenericFunc utf8fromidentifier;
    NPGenericFunc intfromidentifier;
    NPGenericFunc createobject;
    NPGenericFunc retainobject;
    NPGenericFunc releaseobject;
    NPGenericFunc invoke;
    NPGenericFunc invokeDefault;
    NPGenericFunc evaluate;
    NPGenericFunc getproperty;
    NPGenericFunc setproperty;
    NPGenericFunc removeproperty;
    NPGenericFunc hasproperty;
    NPGenericFunc hasmethod;
    NPGenericFunc releasevariantvalue;
    NPGenericFunc setexception;
    NPGenericFunc pushpopupsenabledstate;
    NPGenericFunc poppopupsenabledstate;
    NPGenericFunc enumerate;
    NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
} NPNetscapeFuncs;

#ifdef __cplusplus
}
#endif
