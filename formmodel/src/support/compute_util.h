// The owners that the compute and format handling use: see formmodel/owned.h.
#pragma once

#include "formmodel/owned.h"
