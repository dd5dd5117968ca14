/* A locale bundle module for the tests, for a "locales" folder: it registers a bundle
 * class derived from the core's, one bundle under the locale "tt" (texts 9001 and 9002,
 * the month names, the decimal separator) and its compiled-in resources (raw data 1068,
 * bitmap 300, made by tb_resources). Its initialisation needs the API library bound to
 * the core while the core loads its modules. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "LocaleBundle.h"
#include "LocaleBundle_impl.h"
#include "LocalizationManager.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/locale_resources.h"
#include "tamberly/vqs_object.h"

extern const TBResourceTable tm_bundle_resources;

/* The compiled-in table, for the tests that read it without starting the module. */
TB_API const TBResourceTable *tm_bundle_table(void) { return &tm_bundle_resources; }

#define TM_CLASS "com.vexo.i18n.tt.LocaleBundle_tt"
#define TM_VERSION 0x01000300u

static int32_t get_string(VQSObject bundle, uint32_t id, char **text) {
    (void)bundle;
    *text = NULL;
    if (id == 9001) *text = cp_strdupA("tt text 9001");
    if (id == 9002) *text = cp_strdupA("tt \xC3\xA9t\xC3\xA9");
    return 0;
}

static int32_t get_symbol_list(VQSObject bundle, uint32_t kind, char ***symbols, int32_t *count) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul",
                                         "Aug", "Sep", "Oct", "Nov", "Dec", ""};
    (void)bundle;
    *symbols = NULL;
    *count = 0;
    if (kind != 3) return 0;
    return cp_strduplistA((char **)months, 13, symbols, count) == 0 ? 0 : -1;
}

static int32_t get_symbol_string(VQSObject bundle, uint32_t kind, char **text) {
    (void)bundle;
    *text = kind == 8 ? cp_strdupA(",") : NULL;
    return 0;
}

TB_API TBStatus C_ExtensionInit(VQSObject extension, VQSObject registry) {
    (void)extension;
    (void)registry;
    uint32_t handle = VQSRegisterResourceTable(&tm_bundle_resources);
    if (!handle) return 1;
    /* Three levels: the root's own, the bundle level with the slots this class fills (the
     * others keep the core's defaults), and an empty level of its own. */
    VQSClassDescriptor *desc = calloc(1, sizeof(VQSClassDescriptor) + 3 * sizeof(EPV *));
    EPV *level = calloc(1, sizeof(EPV) + LocaleBundle_SlotCount * sizeof(VQSProc));
    EPV *own = calloc(1, sizeof(EPV));
    if (!desc || !level || !own) {
        free(desc);
        free(level);
        free(own);
        return 2;
    }
    level->slotCount = LocaleBundle_SlotCount;
    level->version = LocaleBundle_VERSION;
    level->slots[LocaleBundle_Slot_GetString] = (VQSProc)&get_string;
    level->slots[LocaleBundle_Slot_GetSymbolList] = (VQSProc)&get_symbol_list;
    level->slots[LocaleBundle_Slot_GetSymbolString] = (VQSProc)&get_symbol_string;
    own->version = TM_VERSION;
    desc->levelCount = 3;
    desc->levels[1] = level;
    desc->levels[2] = own;
    int16_t st = VQSObject_RegisterClass(TM_CLASS, TM_VERSION, TM_VERSION, LocaleBundle_CLASS_NAME,
                                         LocaleBundle_VERSION, VQS_CLASS_COUNTED, desc);
    free(desc);
    free(level);
    free(own);
    if (st != 0) return 3;
    VQSObject bundle = VQSObject_AllocateObject(TM_CLASS, TM_VERSION, 0, 0);
    if (!bundle) return 4;
    int32_t result = LocaleBundle_SetResourceModuleHandle(bundle, handle);
    if (result == 0) result = LocalizationManager_RegisterLocale("tt", bundle);
    if (result == 0) result = LocalizationManager_RegisterLocaleData("tt", "FriendlyName", 9002);
    VQSObject_ReleaseRef(bundle);
    return result == 0 ? 0 : 5;
}
