// The bytes of the sample attachments, generated once by tools/make_sample_files.py.
#pragma once

#include <string_view>

namespace demo {

std::string_view wireframes_png();  // 480 x 270 PNG, 1,267 bytes
std::string_view logo_png();        // 64 x 64 PNG, 251 bytes
std::string_view agreement_pdf();   // one-page PDF, 656 bytes

}  // namespace demo
