/* The stand-in web-service classes: see wsdl_standin.h. Each object keeps its values in a
 * block stored on it under "standin"; the classes' delete listener frees the block. */
#include "wsdl_standin.h"

#include <string.h>

#include "VOD.h"
#include "VQX.h"
#include "WSDLBindingFault_impl.h"
#include "WSDLDefinition_impl.h"
#include "WSDLFactory_impl.h"
#include "WSIFMessage_impl.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"

/* Supplies four small classes whose method tables are filled in at run time and registered by
   name, plus one factory object that the global interface registry can find. A slot procedure gets
   its object's block through kept, then copies text in with keepA or keepW and out with giveA or
   giveW, so object and caller never share a buffer. Slots answer 0 or a non-zero status.
   wsdl_standin_register has to run before wsdl_standin_new, since it makes the class names known,
   and wsdl_standin_unregister undoes only the factory's part. */
enum { kVersion = 0x01000300, kRootVersion = 0x02011300, kGenericVersion = 0x01010300 };

/* What an object keeps. */
typedef struct Kept {
    /* The block owns its texts; null means not set. */
    char *baseUri, *targetNamespace; /* narrow: the definition */
    TBWChar *name;                   /* wide: the binding fault's and the message's name */
    TBWChar *partName;               /* wide: the message's one long part */
    int32_t partValue;
} Kept;

/* kept and forget must use this same key, or the block would not be found again when its object
   goes. */
static const TBWChar kKey[] = {'s', 't', 'a', 'n', 'd', 'i', 'n', 0};
static VQSObject g_factory = NULL;

/* Makes the block on first use, so even a getter on a fresh object creates one. Null means the
   block could not be allocated or stored. */
static Kept *kept(VQSObject object) {
    void *data = NULL;
    if (VQSObject_GetDataW(object, kKey, &data) == 0 && data) return (Kept *)data;
    Kept *k = (Kept *)zt_malloc(sizeof(Kept));
    if (!k) return NULL;
    /* Null pointers here let a getter report "not set" as a null text with status 0. */
    memset(k, 0, sizeof *k);
    /* Until it is stored the object does not know the block, so forget would never free it. */
    if (VQSObject_SetDataW(object, kKey, k) != 0) {
        zt_free(k);
        return NULL;
    }
    return k;
}

/* Looks the block up directly, not through kept, which would allocate one for an object that never
   had any. */
static TBStatus forget(VQSObject object) {
    void *data = NULL;
    if (VQSObject_GetDataW(object, kKey, &data) == 0 && data) {
        Kept *k = (Kept *)data;
        cp_freeA(k->baseUri);
        cp_freeA(k->targetNamespace);
        cp_freeW(k->name);
        cp_freeW(k->partName);
        zt_free(k);
        /* Clears the entry so that no pointer to freed memory stays on the object. */
        VQSObject_SetDataW(object, kKey, NULL);
    }
    return 0;
}

/* Copies before freeing: a failed copy leaves the old value in place, and the text may even be the
   slot's current one. A null text clears the slot. */
static int32_t keepA(char **slot, const char *text) {
    char *copy = text ? cp_strdupA(text) : NULL;
    if (text && !copy) return 108;
    cp_freeA(*slot);
    *slot = copy;
    return 0;
}
/* The caller owns the copy and frees it. An unset text gives null with status 0; 108 means that a
   text exists but could not be copied. */
static int32_t giveA(const char *text, char **out) {
    if (!out) return 0;
    *out = text ? cp_strdupA(text) : NULL;
    return text && !*out ? 108 : 0;
}
/* The text must not be null. For "abc" n is 3, and 4 units are allocated and copied, the
   terminator included. */
static TBWChar *dupW(const TBWChar *text) {
    size_t n = 0;
    while (text[n]) ++n;
    TBWChar *copy = cp_mallocW((int32_t)(n + 1));
    if (copy) memcpy(copy, text, (n + 1) * sizeof(TBWChar));
    return copy;
}
static int32_t keepW(TBWChar **slot, const TBWChar *text) {
    TBWChar *copy = text ? dupW(text) : NULL;
    if (text && !copy) return 108;
    cp_freeW(*slot);
    *slot = copy;
    return 0;
}
static int32_t giveW(const TBWChar *text, TBWChar **out) {
    if (!out) return 0;
    *out = text ? dupW(text) : NULL;
    return text && !*out ? 108 : 0;
}

/* ---- the definition: narrow ---- */
static int32_t definitionSetBaseUri(VQSObject o, const char *uri) {
    Kept *k = kept(o);
    return k ? keepA(&k->baseUri, uri) : 108;
}
static int32_t definitionGetBaseUri(VQSObject o, char **uri) {
    Kept *k = kept(o);
    return k ? giveA(k->baseUri, uri) : 108;
}
static int32_t definitionSetNamespace(VQSObject o, const char *uri) {
    Kept *k = kept(o);
    return k ? keepA(&k->targetNamespace, uri) : 108;
}
static int32_t definitionGetNamespace(VQSObject o, char **uri) {
    Kept *k = kept(o);
    return k ? giveA(k->targetNamespace, uri) : 108;
}

/* ---- the binding fault and the message: wide ---- */
static int32_t setNameW(VQSObject o, const TBWChar *name) {
    /* Serves both the fault's and the message's table; the names stay apart because each object
       has its own block. */
    Kept *k = kept(o);
    return k ? keepW(&k->name, name) : 108;
}
static int32_t getNameW(VQSObject o, TBWChar **name) {
    Kept *k = kept(o);
    return k ? giveW(k->name, name) : 108;
}
static int32_t setLongPartW(VQSObject o, const TBWChar *name, int32_t value) {
    Kept *k = kept(o);
    if (!k) return 108;
    /* The value changes only after the name is kept, so a failure leaves the old pair whole.
       Setting "price" after "quantity" replaces it, and "quantity" is then no longer found. */
    int32_t st = keepW(&k->partName, name);
    if (st == 0) k->partValue = value;
    return st;
}
static int32_t getLongPartW(VQSObject o, const TBWChar *name, int32_t *value) {
    Kept *k = kept(o);
    if (!k || !name || !k->partName) return 150;
    /* Both texts must end together to match: "quant" against "quantity" stops with 0 against 'i'
       and gives 150. */
    const TBWChar *a = name, *b = k->partName;
    while (*a && *a == *b) ++a, ++b;
    if (*a != *b) return 150; /* no part of that name */
    if (value) *value = k->partValue;
    return 0;
}

/* ---- the factory ---- */
static int32_t factoryNewDefinition(VQSObject o, VQSObject *definition) {
    (void)o;
    if (!definition) return 107;
    *definition = wsdl_standin_new(WSDLDefinition_CLASS_NAME);
    return *definition ? 0 : 118;
}

/* Registers one class whose own table is at `level`, and the delete listener. */
static int32_t register_class(const char *name, const char *base, uint32_t baseVersion, int32_t level, EPV *table,
                              int32_t flags) {
    /* Leaves space for three table pointers, enough for level 2, the highest used here. That level
       gives levelCount 3, with levels 0 and 1 left null by the memset. */
    unsigned char room[sizeof(VQSClassDescriptor) + 3 * sizeof(EPV *)];
    VQSClassDescriptor *desc = (VQSClassDescriptor *)room;
    memset(room, 0, sizeof room);
    desc->levelCount = level + 1;
    desc->levels[level] = table;
    int32_t st = VQSObject_RegisterClass(name, kVersion, kVersion, base, baseVersion, flags, desc);
    if (st == 0) st = VQSObject_RegisterClassDeleteListener(name, kVersion, forget, 0);
    return st;
}

VQSObject wsdl_standin_new(const char *className) { return VQSObject_AllocateObject(className, kVersion, 0, 0); }

int32_t wsdl_standin_register(void) {
    /* Static storage keeps the tables valid after this function returns and starts every slot not
       assigned below as null. */
    static WSDLDefinition_EPV definition;
    static WSDLBindingFault_EPV fault;
    static WSIFMessage_EPV message;
    static WSDLFactory_EPV factory;
    if (g_factory) return 0;
    definition.slotCount = WSDLDefinition_SlotCount;
    definition.version = kVersion;
    definition.SetDocumentBaseURI = definitionSetBaseUri;
    definition.GetDocumentBaseURI = definitionGetBaseUri;
    definition.SetTargetNamespace = definitionSetNamespace;
    definition.GetTargetNamespace = definitionGetNamespace;
    /* The wide classes' slots hold wide procedures under the narrow typedefs of the table. */
    fault.slotCount = WSDLBindingFault_SlotCount;
    fault.version = kVersion;
    /* The casts go with VQS_CLASS_OWN_WIDE in this class's registration below: the flag marks the
       slots as wide although their typedefs are narrow. */
    fault.SetName = (WSDLBindingFault_SetName_SlotA)(VQSProc)setNameW;
    fault.GetName = (WSDLBindingFault_GetName_SlotA)(VQSProc)getNameW;
    message.slotCount = WSIFMessage_SlotCount;
    message.version = kVersion;
    message.SetName = (WSIFMessage_SetName_SlotA)(VQSProc)setNameW;
    message.GetName = (WSIFMessage_GetName_SlotA)(VQSProc)getNameW;
    message.SetLongPart = (WSIFMessage_SetLongPart_SlotA)(VQSProc)setLongPartW;
    message.GetLongPart = (WSIFMessage_GetLongPart_SlotA)(VQSProc)getLongPartW;
    factory.slotCount = WSDLFactory_SlotCount;
    factory.version = kVersion;
    factory.NewDefinition = factoryNewDefinition;

    int32_t st = register_class(WSDLDefinition_CLASS_NAME, "com.vexo.VQSObject", kRootVersion, 1, (EPV *)&definition,
                                VQS_CLASS_COUNTED);
    /* The first failure skips the remaining registrations and its status is returned. */
    if (st == 0)
        st = register_class(WSDLBindingFault_CLASS_NAME, "com.vexo.VQSObject", kRootVersion, 1, (EPV *)&fault,
                            VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE);
    if (st == 0)
        st = register_class(WSIFMessage_CLASS_NAME, "com.vexo.VQSObject", kRootVersion, 1, (EPV *)&message,
                            VQS_CLASS_COUNTED | VQS_CLASS_OWN_WIDE);
    if (st == 0)
        st = register_class(WSDLFactory_CLASS_NAME, "com.vexo.GenericInterface", kGenericVersion, 2, (EPV *)&factory,
                            VQS_CLASS_COUNTED);
    if (st != 0) return st;
    /* The global registry, which the toolkit hands out without a reference. */
    VQSObject vod = NULL, registry = NULL;
    if ((st = VOD_GetSingleton(&vod)) != 0) return st;
    st = VOD_GetGlobalVQX(vod, &registry);
    VQSObject_ReleaseRef(vod);
    if (st != 0) return st;
    VQSObject object = wsdl_standin_new(WSDLFactory_CLASS_NAME);
    st = object ? VQXRegisterInterface(registry, object, WSDLFactory_CLASS_NAME, kVersion, kVersion, kVersion, 0, NULL,
                                       0, NULL)
                : -1;
    if (st != 0) {
        VQSObject_ReleaseRef(object);
        return st;
    }
    /* The reference from wsdl_standin_new passes to g_factory. Being set last, it lets a call
       after a failed one go through the steps again. */
    g_factory = object;
    return 0;
}

void wsdl_standin_unregister(void) {
    if (!g_factory) return;
    VQSObject vod = NULL, registry = NULL;
    if (VOD_GetSingleton(&vod) == 0) {
        if (VOD_GetGlobalVQX(vod, &registry) == 0) {
            VQXDeregisterInterface(registry, g_factory);
        }
        VQSObject_ReleaseRef(vod);
    }
    /* Released even when the registry could not be reached. The four classes themselves stay
       registered. */
    VQSObject_ReleaseRef(g_factory);
    g_factory = NULL;
}
