// The forms object model registers its classes through the modules' shared routine.
#pragma once

#include "vqxkit/classes.h"

namespace tb::formmodel {
using vqxkit::ClassDefinition;
using vqxkit::ClassGuard;
using vqxkit::ClassLevel;
using vqxkit::forget_class_guards_for_tests;
using vqxkit::kClassFlags;
using vqxkit::kClassVersion;
using vqxkit::kMaxClassLevels;
using vqxkit::register_class;
using vqxkit::register_class_now;
using vqxkit::Table;
} // namespace tb::formmodel
