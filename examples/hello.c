/* A small client of the API library: formats a few texts with the library's own
 * formatted output and writes one line to the debug log. */
#include <stdio.h>

#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/debuglog.h"

int main(void) {
    char *line = cp_smprintfA("%2$s, %1$s! (%3$d units, %4$U)", "world", "Hello", 42, "a b&c");
    if (!line) return 1;
    puts(line);
    cp_freeA(line);
    ActualDebugStringf("tb_hello ran, log level %d", VQSGetLoggingLevel());
    return 0;
}
