// The hand-written form natives of the current package.
#include "com_Tamberly_editchecking_FTCheckRecNativeGenProxy.h"
#include "com_Tamberly_editchecking_FTManagerNativeGenProxy.h"
#include "com_Tamberly_xfdl_FormNodePNativeGenProxy.h"

// Sets the names, ids and source labels for the shared natives in form_natives.inc, so these
// macros must precede that include; function macros paste their first argument and drop `older`.
#define JB_FN(current, older) Java_com_Tamberly_xfdl_FormNodePNativeGenProxy_##current
#define JB_FT_FN(current, older) Java_com_Tamberly_editchecking_FTCheckRecNativeGenProxy_##current
#define JB_FTM_FN(current, older) Java_com_Tamberly_editchecking_FTManagerNativeGenProxy_##current
#define JB_CLS "com/Tamberly/xfdl/FormNodeP"
#define JB_ID(id) (id)
// Separate from JB_ID because the older package shifts these ids by two, not one: 100 stays 100
// here, 102 there.
#define JB_BIN_ID(id) (id)
#define JB_FAMILY 0
#define JB_SOURCE u"gen_java/c/formNodePNativeGenProxy"
#define JB_FT_SOURCE u"gen_java/c/FTCheckRecNativeGenProxy"
#define JB_FTM_SOURCE u"gen_java/c/FTManagerNativeGenProxy"
#define JB_HAND_SOURCE u"jnibind/src/FormNodePNativeGenProxyCompat"
#include "form_natives.inc"
