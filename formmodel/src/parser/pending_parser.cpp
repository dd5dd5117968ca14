// The parser's, translators' and schemas' part until it is built.
#include "module/classes.h"

// Each step does nothing and returns 0, the value that the requirement classes' start-up steps
// return on success, so whoever calls these sees no failure although no class is registered here.
int32_t VQS_DataPoolFilterStreamTranslator_RegisterClass() { return 0; }
int32_t VQS_DataPoolFilterStreamTranslator_RunOnStartup() { return 0; }
int32_t VQS_StandardFormParser_RegisterClass() { return 0; }
int32_t VQS_StandardFormParser_RunOnStartup() { return 0; }
int32_t VQS_DOMSchema_RegisterClass() { return 0; }
int32_t VQS_FileSchema_RegisterClass() { return 0; }
int32_t VQS_StandardSchema_RegisterClass() { return 0; }
int32_t VQS_SchemaManager_RegisterClass() { return 0; }
int32_t VQS_SchemaManager_RunOnStartup() { return 0; }
