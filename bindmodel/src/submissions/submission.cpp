// XFDL60Submission, its container XFDL60Submissions and the instance canonicalizer.
#include "module/classes.h"

namespace tb::bindmodel {

int32_t register_submission_class() { return 0; }
int32_t register_submissions_class() { return 0; }
int32_t register_instance_canonicalizer_class() { return 0; }
int32_t submission_on_startup() { return 0; }
int32_t submissions_on_startup() { return 0; }
int32_t instance_canonicalizer_on_startup() { return 0; }

} // namespace tb::bindmodel
