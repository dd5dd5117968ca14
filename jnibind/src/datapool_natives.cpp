// The hand-written data pool natives of the current package.
#include "com_Tamberly_io_DataPoolNativeGenProxy.h"

#define JB_FN(current, older) Java_com_Tamberly_io_DataPoolNativeGenProxy_##current
#define JB_ID(id) (id)
#define JB_FAMILY 0
#define JB_SOURCE u"gen_java/c/DataPoolNativeGenProxy"
#include "datapool_natives.inc"
