// The data-model module's classes: the registration routine of each (run by the module's
// initialisation, in its order) and the start-up step of each (run on event 24003). A
// registration routine registers its class once in the process and answers 0 at once on
// later calls.
#pragma once

#include <cstdint>

namespace tb::bindmodel {

// Class names.
inline constexpr const char16_t *kBindingClass = u"com.Tamberly.bindmodel.XFDL60Binding";
inline constexpr const char16_t *kInstanceClass = u"com.Tamberly.bindmodel.XFDL60Instance";
inline constexpr const char16_t *kSubmissionClass = u"com.Tamberly.bindmodel.XFDL60Submission";
inline constexpr const char16_t *kBindingsClass = u"com.Tamberly.bindmodel.XFDL60Bindings";
inline constexpr const char16_t *kInstancesClass = u"com.Tamberly.bindmodel.XFDL60Instances";
inline constexpr const char16_t *kSubmissionsClass = u"com.Tamberly.bindmodel.XFDL60Submissions";
inline constexpr const char16_t *kModel60Class = u"com.Tamberly.bindmodel.XFDL60BindModel";
inline constexpr const char16_t *kModelElementClass = u"com.Tamberly.bindmodel.XFDL60BindModelElement";
inline constexpr const char16_t *kInstanceCanonicalizerClass = u"com.Tamberly.bindmodel.XFDL60InstanceCanonicalizer";
inline constexpr const char16_t *kModel61Class = u"com.Tamberly.bindmodel.XFDL61BindModel";
inline constexpr const char16_t *kFragmentClass = u"com.Tamberly.bindmodel.XFDL61DataFragment";
inline constexpr const char16_t *kFragmentsClass = u"com.Tamberly.bindmodel.XFDL61DataFragments";
inline constexpr const char16_t *kModelSchemaClass = u"com.Tamberly.bindmodel.XFDL61ModelSchema";
inline constexpr const char16_t *kModelSchemasClass = u"com.Tamberly.bindmodel.XFDL61ModelSchemas";

// Registrations (bindings/, instances/, submissions/, model/, module/, fragments/, schemas/).
int32_t register_binding_class();
int32_t register_instance_class();
int32_t register_submission_class();
int32_t register_bindings_class();
int32_t register_instances_class();
int32_t register_submissions_class();
int32_t register_model60_class();
int32_t register_model_element_class();
int32_t register_instance_canonicalizer_class();
int32_t register_model61_class();
int32_t register_fragment_class();
int32_t register_fragments_class();
int32_t register_model_schema_class();
int32_t register_model_schemas_class();

// Start-up steps of event 24003 (node factories, vote members, property tables).
int32_t model60_on_startup();
int32_t binding_on_startup();
int32_t instance_on_startup();
int32_t submission_on_startup();
int32_t bindings_on_startup();
int32_t instances_on_startup();
int32_t submissions_on_startup();
int32_t instance_canonicalizer_on_startup();
int32_t model61_on_startup();
int32_t fragments_on_startup();
int32_t fragment_on_startup();
int32_t model_schema_on_startup();
int32_t model_schemas_on_startup();

// Tests start the object system afresh for each case: every class registers again.
void forget_classes_for_tests();

} // namespace tb::bindmodel
