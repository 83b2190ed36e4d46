// What the store keeps of a message, taken from its MIME part tree: date, bodies, attachments.
// Pure functions that never fail: what cannot be used is simply absent. The walks go no deeper
// than kMaxPartDepth levels of parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gmail/records.h"

namespace gmail {

// "internalDate" as a decimal signed 64-bit integer (optional sign, digits only), else 0.
int64_t date_ms(const Message& message);

// Strict URL-safe Base64 of Gmail's "data": padding optional; anything malformed gives none.
std::optional<std::string> decode_data(std::string_view data);

// The charset parameter of the first Content-Type header, or none.
std::optional<std::string> charset(const std::vector<Header>& headers);

// The decoded text of the first part of media type `wanted` that is not an attachment.
std::optional<std::string> body_walk(const Part& part, std::string_view wanted);

// Appends the attachments of the part tree, depth-first, each part before its children.
void attachments_walk(const Part& part, std::vector<Attachment>& out);

// Appends the bodies of text parts whose content is held apart (an attachment id and no data),
// so the caller can fetch each one and write it into the body's data.
void stored_text(Part& part, std::vector<Body*>& out);

}  // namespace gmail
