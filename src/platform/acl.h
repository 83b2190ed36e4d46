// The access check of the page's commands: one function that the window's bridge and the test
// harness both call before anything is dispatched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace platform {

// Glob match over the whole text: "*" stands for any run of characters, everything else for
// itself.
bool glob_match(std::string_view pattern, std::string_view text);

// None when the context grants `command` to the window labelled `window`; otherwise the refusal
// text "Command {command} not allowed by ACL".
std::optional<std::string> refuse_command(const Context& context, std::string_view window,
                                          std::string_view command);

// None when the URL matches one of the opener's scope patterns as it is written (no trimming, no
// case folding); otherwise "Not allowed to open url {url}".
std::optional<std::string> refuse_url(const Context& context, std::string_view url);

}  // namespace platform
