// mailto: addresses handed to the desktop's mail client.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The address without its attach and attachment parameters (names compared after
// percent-decoding, in any case), which some mail clients take as files to attach: a link in a
// message must never make the user send a file of theirs. Anything that is not a mailto:
// address comes back unchanged.
std::string without_mailto_attachments(std::string_view url);

}  // namespace platform
