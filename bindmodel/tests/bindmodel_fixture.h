// The data-model tests with the system started from the staged installation: forms with a
// data model read through the object model (the form-node fixture's reader), and small
// helpers to reach the model of a form.
#pragma once

#include "BindModel.h"
#include "formnodes_fixture.h"

namespace bmtest {

using namespace nctest;

// The data model of the form's document (a new reference), or null.
inline VQSObject model_of(const Form &form) {
    VQSObject model = nullptr;
    if (VQSObject_QueryInterfaceW(form.root, u"com.Tamberly.bindmodel.BindModel", &model) != 0) return nullptr;
    return model;
}

} // namespace bmtest
