/* The grammar of the compute language. Placeholder: accepts only the empty compute until
   the full grammar is in place. */
%require "3.8"
%define api.pure full
%define api.prefix {cp_}
%code requires {
#include "language/parse.h"
}
%parse-param { tb::compute::ParseState *state }
%code {
static int cp_lex(CP_STYPE *value, tb::compute::ParseState *state) {
    tb::compute::ComputeNode *node = nullptr;
    int token = tb::compute::ParseLex(state, &node);
    value->node = node;
    return token;
}
static void cp_error(tb::compute::ParseState *state, const char *) {
    tb::compute::ParseSetError(3308, nullptr, state);
}
}
%lex-param { tb::compute::ParseState *state }
%union { tb::compute::ComputeNode *node; }
%%
start: %empty { state->root = nullptr; } ;
%%
