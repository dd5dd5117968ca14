// Placeholder until the debug log is written: the writers do nothing yet.
#include "tamberly/debuglog.h"
extern "C" {
void ActualOnDebugStringf(const char *, ...) {}
}
