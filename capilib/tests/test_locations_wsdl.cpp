// Location ids of the web-service family: the names that error records show, as the
// interfaces' member tables give them (the second blocks of the definition and of the WSIF
// message included), and the ids that name nothing.
#include <gtest/gtest.h>

#include "location_names.h"
#include "wsdl_locations.h"

namespace {

using frametest::Named;
using tb::gen::wsdl::location_name;

TEST(LocationsWsdl, IdsNameTheirFunctions) {
    const Named cases[] = {
        {124800, "WSDLBinding_Marshal"},
        {124801, "VQS_WSDLBinding_RegisterClass"},
        {124802, "WSDLBinding_SetObjectProc"},
        {124803, "WSDLBinding_SetObjectProcW"},
        {124826, "WSDLBinding_GetBindingOperation"},
        {124825, "VQS_WSDLBinding_GetBindingOperation"},
        {124827, nullptr}, // no by-object forms
        {125398, "WSDLDefinition_RemoveService"},
        {125399, nullptr},
        {127401, "VQS_WSDLDefinition_GetServices"},
        {127402, "WSDLDefinition_GetServices"},
        {127468, "WSDLDefinition_SetExtensionRegistry"},
        {127400, nullptr}, // the second block holds no dispatcher
        {125413, "VQS_WSDLFault_GetName"},
        {125414, "WSDLFault_GetName"},
        {127302, "WSDLFactory_GetSingleton"},
        {127303, "WSDLFactory_OnSingletonDestruction"},
        {127304, "WSDLFactory_SetObjectProc"},
        {127305, "WSDLFactory_SetObjectProcW"},
        {127311, "WSDLFactory_NewDefinition"},
        {125610, "VQS_WSDLInput_SetName"},
        {125611, "WSDLInput_SetName"},
        {127759, "WSIFMessage_GetLongPart"},
        {127758, "VQS_WSIFMessage_GetLongPart"},
        {130501, "VQS_WSIFMessage_SetLongLongPart"},
        {130502, "WSIFMessage_SetLongLongPart"},
        {130511, "WSIFMessage_SetBooleanPart"},
        {130402, "WSDLManager_GetSingleton"},
        {130403, "WSDLManager_OnSingletonDestruction"},
        {130404, "WSDLManager_SetObjectProc"},
        {126502, "WSDLOperationType_GetSingleton"},
        {128203, "WSIFServiceFactory_OnSingletonDestruction"},
        {128016, "VQS_WSIFPort_Close"},
        {128017, "WSIFPort_Close"},
        {127950, "WSIFOperation_CreateFaultMessageByName"},
        {127949, "VQS_WSIFOperation_CreateFaultMessageByName"},
        {127016, "VQS_WSDLLocator_GetBaseURI"},
        {127017, "WSDLLocator_GetBaseURI"},
    };
    frametest::expect_location_names(cases, location_name);
}

} // namespace
