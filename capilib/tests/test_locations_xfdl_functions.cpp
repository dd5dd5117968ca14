// Location ids of the function-call, parser and default-provider C functions: the names
// that error records show. The package interface's two methods keep their older ids
// (12521, 12569) while their implementations keep their places in the block.
#include <gtest/gtest.h>

#include "location_names.h"
#include "xfdl_locations.h"

namespace {

using frametest::Named;

TEST(LocationsXfdlFunctions, IdsNameTheirFunctions) {
    const Named cases[] = {
        // A package of form functions, B = 101540.
        {12521, "FunctionCallEvaluate"},
        {12569, "FunctionCallHelp"},
        {101542, "FunctionCall_SetObjectProc"},
        {101543, "FunctionCall_SetObjectProcW"},
        {101550, "VQS_FunctionCall_FunctionCallEvaluate"},
        {101551, nullptr}, // the block's stub ids stay free
        {101553, "VQS_FunctionCall_FunctionCallHelp"},
        {101554, nullptr},
        // The manager, a singleton, B = 101560.
        {101562, "FunctionCallManager_GetSingleton"},
        {101563, "FunctionCallManager_OnSingletonDestruction"},
        {101564, "FunctionCallManager_SetObjectProc"},
        {101565, "FunctionCallManager_SetObjectProcW"},
        {101570, "VQS_FunctionCallManager_FCMGetDefaultListener"},
        {101571, "FCMGetDefaultListener"},
        {101572, "FCMGetDefaultListenerByObject"},
        {101586, "FCMGetFunctionCallHelp"},
        {101587, "FCMGetFunctionCallHelpByObject"},
        {101589, "FCMEvaluateFunctionCall"},
        {101595, "FCMExecute"},
        {101598, "FCMFunctionExists"},
        {101599, "FCMFunctionExistsByObject"},
        // Parsers: the parser's own block, the derived parsers' installers.
        {101012, "Parser_SetObjectProc"},
        {101021, "ParserReadData"},
        {101029, "VQS_Parser_ParserWriteDataEx"},
        {101030, "ParserWriteDataEx"},
        {101042, "HTMLParser_SetObjectProc"},
        {101053, "UFDLParser_SetObjectProcW"},
        {101062, "XFDLParser_SetObjectProc"},
        // The default provider, B = 101080.
        {101082, "XFDLDefaultProvider_SetObjectProc"},
        {101090, "VQS_XFDLDefaultProvider_XFDLDPSetDefaults"},
        {101091, "XFDLDPSetDefaults"},
    };
    frametest::expect_location_names(cases, tb::gen::xfdl::location_name);
}

} // namespace
