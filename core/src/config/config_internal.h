// What the configuration and its manager share inside this folder.
#pragma once

#include <string>

#include "tamberly/vqs_object.h"

namespace tb::core {

// The all-users application-data folder, or empty when it is the user's own folder (then
// there is no separate all-users file, and nothing lies "in the all-users folder").
std::string config_all_users_base();
// The running program's user preference folder, or empty when the program has no name
// or the user's folder is unknown.
std::string config_program_user_folder();
TBStatus register_config_manager_class();

} // namespace tb::core
