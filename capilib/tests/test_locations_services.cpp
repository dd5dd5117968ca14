// Location ids of the compute, stream, DOM registry, reference, UI and print decorator
// functions: the names that error records show, as the member tables give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vqs_locations.h"
#include "location_names.h"

namespace {

using tb::gen::vqs::location_name;
using frametest::Named;

TEST(LocationsServices, IdsNameTheirFunctions) {
    const Named cases[] = {
        // Compute and compute engine: B+2/B+3 the installers, method k at B+11+3k.
        {117502, "Compute_SetObjectProc"},
        {117503, "Compute_SetObjectProcW"},
        {117510, "VQS_Compute_GetComputeSystem"},
        {117535, "Compute_GetComputeString"},
        {117541, "Compute_BuildReferences"},
        {117544, "Compute_GetUnformattedComputeString"},
        {117411, "ComputeEngine_GetName"},
        {117414, "ComputeEngine_Parse"},
        // Compute manager: a singleton, so GetSingleton and its listener take B+2/B+3.
        {117301, "VQS_ComputeManager_RegisterClass"},
        {117302, "ComputeManager_GetSingleton"},
        {117303, "ComputeManager_OnSingletonDestruction"},
        {117304, "ComputeManager_SetObjectProc"},
        {117305, "ComputeManager_SetObjectProcW"},
        {117310, "VQS_ComputeManager_AddComputeEngine"},
        {117329, "ComputeManager_GetReferenceList"},
        {117335, "ComputeManager_NewCompute"},
        // Notifier (a base that is a multiple of 5) and parameter.
        {121310, "ComputeNotifier_Marshal"},
        {121320, "VQS_ComputeNotifier_Notify"},
        {121321, "ComputeNotifier_Notify"},
        {119811, "ComputeParameter_GetType"},
        {119844, "ComputeParameter_Clear"},
        // Compute system: B = 117600.
        {117600, "ComputeSystem_Marshal"},
        {117601, "VQS_ComputeSystem_RegisterClass"},
        {117602, "ComputeSystem_SetObjectProc"},
        {117603, "ComputeSystem_SetObjectProcW"},
        {117616, "VQS_ComputeSystem_GetComputeList"},
        {117617, "ComputeSystem_GetComputeList"},
        {117635, "ComputeSystem_SetOption"},
        {117638, "ComputeSystem_GetOption"},
        {117612, nullptr},
        // Streams.
        {128602, "InputDataStream_SetObjectProc"},
        {128623, "InputDataStream_ReadChars"},
        {128635, "InputDataStream_FillBuffer"},
        {128700, "OutputDataStream_Marshal"},
        {128701, "VQS_OutputDataStream_RegisterClass"},
        {128710, "VQS_OutputDataStream_GetEncoding"},
        {128729, "OutputDataStream_WriteStream"},
        {128732, "OutputDataStream_Close"},
        // DOM implementation registry and source.
        {116802, "DOMImplementationRegistry_GetSingleton"},
        {116803, "DOMImplementationRegistry_OnSingletonDestruction"},
        {116804, "DOMImplementationRegistry_SetObjectProc"},
        {116811, "DOMImplementationRegistry_GetDOMImplementation"},
        {116814, "DOMImplementationRegistry_GetDOMImplementations"},
        {116817, "DOMImplementationRegistry_AddSource"},
        // References.
        {117102, "Reference_SetObjectProc"},
        {117135, "Reference_BuildReferences"},
        {117138, "Reference_Validate"},
        {117702, "XFDLReference_SetObjectProc"},
        {117723, "XFDLReference_Initialize"},
        // UI manager, option dialogs, window wrapper.
        {129702, "UIManager_GetSingleton"},
        {129704, "UIManager_SetObjectProc"},
        {129711, "UIManager_RegisterOptionDialogs"},
        {129714, "UIManager_GetOptionDialogs"},
        {129811, "OptionDialogs_ShowOptionDialog"},
        {129603, "WindowWrapper_SetObjectProcW"},
        // Print decorator: the functions keep the old ids (steps of 2), while the
        // implementations keep their places in the block.
        {101672, "PrintDecorator_SetObjectProc"},
        {101673, "PrintDecorator_SetObjectProcW"},
        {2054, "PDStartPrintRun"},
        {2056, "PDGetMetrics"},
        {2058, "PDGetDecorations"},
        {2060, "PDFinishPrintRun"},
        {101680, "VQS_PrintDecorator_PDStartPrintRun"},
        {101689, "VQS_PrintDecorator_PDFinishPrintRun"},
    };
    frametest::expect_location_names(cases, location_name);
}

} // namespace
