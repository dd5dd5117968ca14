// The owners that the compute and format handling use: see support/owned.h.
#pragma once

#include "support/owned.h"
