// The shell on GTK 4 and WebKitGTK 6.0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/shell.h"

namespace platform {

// One per process. The run time that answers commands must be shut down before the shell is
// destroyed.
std::unique_ptr<Shell> make_linux_shell(const Context& context, std::vector<std::string> arguments);

}  // namespace platform
