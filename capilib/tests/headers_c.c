/* Every public header must compile as C. */
#include "tamberly/argsmap.h"
#include "tamberly/cp_convert.h"
#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debugdump.h"
#include "tamberly/debuglog.h"
#include "tamberly/localization.h"
#include "tamberly/tb_export.h"
#include "tamberly/tb_messages.h"
#include "tamberly/vqs_object.h"
#include "tamberly/xfdl_namespace.h"
#include "tamberly/zu_url.h"
int tb_headers_compile_as_c(void) { return 0; }
