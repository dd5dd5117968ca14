// Location ids of the XML data model, progress manager and spell checker functions: the
// names that error records show, as the member tables give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "om_locations.h"
#include "vqs_locations.h"

namespace {

struct Named {
    int32_t id;
    const char *name;
};

void expect_names(const char *(*lookup)(int32_t), const Named *begin, const Named *end) {
    for (const Named *c = begin; c != end; ++c) {
        const char *name = lookup(c->id);
        ASSERT_NE(name, nullptr) << c->id;
        EXPECT_EQ(std::string(name), c->name) << c->id;
    }
}

TEST(LocationsModelServices, DataModelIdsNameTheirFunctions) {
    const Named cases[] = {
        // The model: B+2/B+3 the installers, method k at B+11+3k, the 1.1.0 methods last.
        {120402, "BindModel_SetObjectProc"},
        {120403, "BindModel_SetObjectProcW"},
        {120410, "VQS_BindModel_GetInstanceByID"},
        {120411, "BindModel_GetInstanceByID"},
        {120429, "BindModel_HandleBindModelConstruct"},
        {120450, "BindModel_HandleMarkNodesForTransmit"},
        {120453, "BindModel_SchemaValidate"},
        {120456, "BindModel_GetDataFragments"},
        {120459, "BindModel_GetSchemas"},
        {120302, "BindModelElement_SetObjectProc"},
        {120303, "BindModelElement_SetObjectProcW"},
        {120311, "BindModelElement_GetBindModel"},
        // Model schemas.
        {130202, "ModelSchema_SetObjectProc"},
        {130211, "ModelSchema_GetSchema"},
        {130214, "ModelSchema_SetSchema"},
        {130103, "ModelSchemas_SetObjectProcW"},
        {130111, "ModelSchemas_GetSchemaByID"},
        // Instances and submissions.
        {120702, "Instance_SetObjectProc"},
        {120711, "Instance_GetTracker"},
        {120714, "Instance_WriteToPool"},
        {120717, "Instance_ReadFromPool"},
        {120903, "Instances_SetObjectProcW"},
        {120911, "Instances_GetInstanceByID"},
        {120914, "Instances_GetTracker"},
        {120802, "Submission_SetObjectProc"},
        {120811, "Submission_GetSubmissionID"},
        {120826, "Submission_GetAction"},
        {120829, "Submission_GetMediaType"},
        {120832, "Submission_WriteToPool"},
        {121102, "Submissions_SetObjectProc"},
        {121111, "Submissions_GetSubmissionByID"},
        // The spell checker keeps the short names, with ids by the rule.
        {102872, "SpellChecker_SetObjectProc"},
        {102873, "SpellChecker_SetObjectProcW"},
        {102881, "SPELLInit"},
        {102884, "SPELLCheckSpelling"},
    };
    expect_names(tb::gen::om::location_name, std::begin(cases), std::end(cases));
}

TEST(LocationsModelServices, ProgressManagerIdsNameTheirFunctions) {
    const Named cases[] = {
        // A singleton: GetSingleton and its listener at B+2/B+3, the installers after them;
        // the by-object forms at B+12+3k.
        {129902, "ProgressManager_GetSingleton"},
        {129903, "ProgressManager_OnSingletonDestruction"},
        {129904, "ProgressManager_SetObjectProc"},
        {129905, "ProgressManager_SetObjectProcW"},
        {129911, "ProgressManager_UpdateStatus"},
        {129912, "ProgressManager_UpdateStatusByObject"},
        {129914, "ProgressManager_UpdateStatusByString"},
        {129915, "ProgressManager_UpdateStatusByStringByObject"},
        {129920, "ProgressManager_UpdateLevel"},
        {129926, "ProgressManager_HideVisibleProgress"},
        {129930, "ProgressManager_AllowVisibleProgressByObject"},
        {129703, "UIManager_OnSingletonDestruction"},
        {129705, "UIManager_SetObjectProcW"},
        {129802, "OptionDialogs_SetObjectProc"},
        {129602, "WindowWrapper_SetObjectProc"},
    };
    expect_names(tb::gen::vqs::location_name, std::begin(cases), std::end(cases));
    // The print decorator's block ids of the methods name nothing: the functions keep
    // their old ids.
    for (int32_t unused : {101681, 101684, 101687, 101690})
        EXPECT_EQ(tb::gen::vqs::location_name(unused), nullptr) << unused;
}

} // namespace
