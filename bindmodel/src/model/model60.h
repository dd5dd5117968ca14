// The XFDL 6.0 model object XFDL60BindModel: what the model classes share. The 6.1 model
// derives from it (its level 2 names XFDL60BindModel as the implementation of every slot
// it leaves empty), and the transmit marking reads its containers.
#pragma once

#include <cstdint>

#include "BindModel_impl.h"
#include "modulekit/classes.h"
#include "tamberly/vqs_object.h"

namespace tb::bindmodel::model60 {

inline constexpr uint32_t kModelInterfaceVersion = 0x01010300u;
inline constexpr const char16_t *kModelInterface = u"com.Tamberly.bindmodel.BindModel";
inline constexpr const char16_t *kStandardOMNodeClass = u"com.Tamberly.formmodel.StandardOMNode";

// The model's private data (named data "com.Tamberly.bindmodel.XFDL60BindModel"): the
// three containers, each owned (one reference), null when the model element lacks the
// child. Read under the model's read lock, replaced under its write lock.
struct ModelData {
    VQSObject instances;
    VQSObject bindings;
    VQSObject submissions;
};

// The private data of a model object (of this class or a class derived from it), or null
// after an error record under `location`.
ModelData *data_of(VQSObject model, int32_t location);

// The model's own lock, waited for without limit.
int32_t lock_read(VQSObject model);
int32_t unlock_read(VQSObject model);
int32_t lock_write(VQSObject model);
int32_t unlock_write(VQSObject model);

// One container field read under the read lock, with a reference for the caller (null
// when absent). 0 or the failing status (recorded under `location`).
int32_t get_container(VQSObject model, VQSObject ModelData::*field, VQSObject *out, int32_t location);

// Builds the object of the model element's single child `localName` (in the model
// element's namespace) into `field` with the model as its parent. A child that is absent
// leaves the field as it is; a child for which no object is made is an error.
int32_t build_child(VQSObject model, VQSObject modelElement, const char16_t *localName, VQSObject ModelData::*field,
                    int32_t location);

// The slot procedures of XFDL60BindModel.
int32_t get_instance_by_id(VQSObject model, const TBWChar *id, VQSObject *instance);
int32_t get_instances(VQSObject model, VQSObject *instances);
int32_t get_bindings(VQSObject model, VQSObject *bindings);
int32_t get_submissions(VQSObject model, VQSObject *submissions);
int32_t is_enabled(VQSObject model, int32_t *enabled);
int32_t set_enabled(VQSObject model, int32_t enabled);
int32_t handle_construct(VQSObject model);
int32_t handle_initialize(VQSObject model);
int32_t handle_rebuild(VQSObject model);
int32_t handle_recalculate(VQSObject model);
int32_t handle_revalidate(VQSObject model);
int32_t handle_reset(VQSObject model);
int32_t handle_destruct(VQSObject model);
int32_t schema_validate(VQSObject model, int32_t failOnError, const TBWChar *schemas, TBWChar **messages);
int32_t get_data_fragments(VQSObject model, VQSObject *fragments);
int32_t get_schemas(VQSObject model, VQSObject *schemas);

// Fills a BindModel table with the slots of XFDL60BindModel.
void fill_table(tb::modulekit::Table<BindModel_SlotCount> &table);

// Releases the three containers of the model's data (the class's delete listener).
TBStatus release_containers(VQSObject model);
} // namespace tb::bindmodel::model60
