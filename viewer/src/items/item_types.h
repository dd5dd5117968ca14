// The item type codes of the form-node interface, shared by the option reads and the
// node access built over them.
#pragma once

#include <cstdint>

namespace tb::viewer::item_type {
inline constexpr int32_t kAction = 8192, kBox = 8193, kButton = 8194, kCell = 8195, kCheck = 8196,
                         kComboBox = 8197, kField = 8199, kGlobal = 8200, kHelp = 8201, kLabel = 8203,
                         kLine = 8204, kList = 8205, kPopup = 8206, kRadio = 8207, kSpacer = 8209,
                         kToolbar = 8211;
} // namespace tb::viewer::item_type
