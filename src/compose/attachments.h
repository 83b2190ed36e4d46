// Attachments of stored mail: their bytes (from the store, else from Gmail), handed to the page
// as Base64 or saved to the Downloads folder and shown there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "core/app.h"
#include "core/args.h"

struct AttachmentBytes {
  std::string filename;  // as stored, maybe empty
  std::string bytes;
};

// The attachment's name and bytes: the stored bytes when the store has them, else Gmail's
// (never in demo mode). Throws "{address} isn't signed in", "Query returned no rows", "This
// attachment has no data", or the token's, the request's or the Base64 decoder's error.
AttachmentBytes attachment_bytes(App& app, std::string_view address, const std::string& message_id,
                                 int64_t idx);

// The file name an attachment is saved under: path separators, colons and control characters
// become "_", bidirectional controls, surrounding white space and leading dots go, and nothing
// left gives "attachment".
std::string clean_file_name(std::string_view stored);

// The longest name a file system takes, in bytes.
inline constexpr size_t NAME_MAX_BYTES = 255;

// The first of name, "stem (2).ext", "stem (3).ext", ... in the folder at which nothing exists
// (a dangling link counts as something). A candidate longer than NAME_MAX_BYTES has its stem
// shortened at a character boundary, keeping " (n)" and the extension.
std::filesystem::path free_path(const std::filesystem::path& folder, std::string_view name);

// The download mark's value at that many seconds since the epoch: "0081;{hex};Zarvo;".
std::string quarantine_value(int64_t seconds);

// Whether a file of this name is opened with its application rather than shown in its folder.
bool opens_directly(const std::filesystem::path& file);

// attachment_data: {account, message, idx} -> the bytes as padded standard Base64.
base::Json cmd_attachment_data(App& app, Args& args);
// open_attachment: {account, message, idx} -> the path of the saved (or reused) file.
base::Json cmd_open_attachment(App& app, Args& args);
