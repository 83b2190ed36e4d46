// Menu accelerators as the core writes them ("CmdOrCtrl+,") in GTK's form ("<Primary>comma").
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Throws base::Error for a modifier or key it does not know.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace platform
