// The hand-written data pool natives of the older package: the same natives, each under
// an id one higher.
#include "com_vexo_io_DataPoolNativeGenProxy.h"

#define JB_FN(current, older) Java_com_vexo_io_DataPoolNativeGenProxy_##older
#define JB_ID(id) ((id) + 1)
#define JB_FAMILY (-1)
#define JB_SOURCE u"gen_java/c_old/DataPoolOldNativeGenProxy"
#include "datapool_natives.inc"
