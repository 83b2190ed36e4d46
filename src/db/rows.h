// Helpers shared by the store's row readers and writers (not part of the store's contract).
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace db {

// A JSON string, or null when absent.
inline base::Json optional_json(const std::optional<std::string>& text) {
  return text ? base::Json(*text) : base::Json(nullptr);
}

}  // namespace db
