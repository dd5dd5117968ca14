/* A module file without an initialisation routine: a scan passes it over. */
#include "tamberly/tb_export.h"

TB_API int tm_not_an_extension(void) { return 0; }
