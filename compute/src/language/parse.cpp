// Placeholder parse state and lexer: every compute text is refused until the lexer is in
// place.
#include "language/parse.h"

#include <cstring>

#define CP_SOURCE u"src/compute/language/parse"
#include "compute_report.h"

namespace tb::compute {

int32_t ParseStateInitialize(ParseState *state, const char16_t *text, VQSObject contextNode) {
    std::memset(static_cast<void *>(state), 0, sizeof *state);
    state->input = state->position = state->tokenStart = text;
    state->contextNode = contextNode;
    return 0;
}
int32_t ParseRun(ParseState *state) {
    ParseSetError(TB_MSG_UNIMPLEMENTED, nullptr, state);
    return kParseFailed;
}
void ParseStateFree(ParseState *) {}
int32_t ParseLex(ParseState *, ComputeNode **value) {
    *value = nullptr;
    return 0;
}
void ParseSetError(int32_t message, const char16_t *, ParseState *state) {
    if (!state->errorCode) state->errorCode = message;
}
int32_t ParseLiveAdd(ParseState *, ComputeNode *) { return 0; }
void ParseLiveRemove(ParseState *, ComputeNode *) {}

} // namespace tb::compute
