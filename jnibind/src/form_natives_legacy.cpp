// The hand-written form natives of the older package: the same natives, each under an id
// one higher (the binary literals' two higher).
#include "com_vexo_editchecking_FTCheckRecNativeGenProxy.h"
#include "com_vexo_editchecking_FTManagerNativeGenProxy.h"
#include "com_vexo_xfdl_formNodePNativeGenProxy.h"

#define JB_FN(current, older) Java_com_vexo_xfdl_formNodePNativeGenProxy_##older
#define JB_FT_FN(current, older) Java_com_vexo_editchecking_FTCheckRecNativeGenProxy_##older
#define JB_FTM_FN(current, older) Java_com_vexo_editchecking_FTManagerNativeGenProxy_##older
#define JB_CLS "com/vexo/xfdl/formNodeP"
#define JB_ID(id) ((id) + 1)
#define JB_BIN_ID(id) ((id) + 2)
#define JB_FAMILY (-1)
#define JB_SOURCE u"gen_java/c_old/formNodePOldNativeGenProxy"
#define JB_FT_SOURCE u"gen_java/c_old/FTCheckRecOldNativeGenProxy"
#define JB_FTM_SOURCE u"gen_java/c_old/FTManagerOldNativeGenProxy"
#define JB_HAND_SOURCE u"jnibind/src/formNodePOldNativeGenProxyCompat"
#include "form_natives.inc"
