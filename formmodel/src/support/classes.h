// The forms object model registers its classes through the modules' shared routine.
#pragma once

#include "modulekit/classes.h"

namespace tb::formmodel {
using modulekit::ClassDefinition;
using modulekit::ClassGuard;
using modulekit::ClassLevel;
using modulekit::forget_class_guards_for_tests;
using modulekit::kClassFlags;
using modulekit::kClassVersion;
using modulekit::kMaxClassLevels;
using modulekit::register_class;
using modulekit::register_class_now;
using modulekit::Table;
} // namespace tb::formmodel
