/*
 * Finds a page file in the context by its path and unpacks its Brotli data.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "base/error.h"

namespace platform {

const Asset* find_asset(const Context& context, std::string_view path) {
  if (path == "/") path = "/index.html";
  // The assets must be sorted by path for this. lower_bound gives the first path not below the
  // wanted one, so equality is still checked.
  auto it = std::lower_bound(context.assets.begin(), context.assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != context.assets.end() && it->path == path ? &*it : nullptr;
}

std::string inflate(const Asset& asset) {
  std::string out(asset.size, '\0');
  size_t size = asset.size;
  auto result = BrotliDecoderDecompress(asset.brotli.size(),
                                        reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  // A stream that unpacks to fewer bytes than asset.size is refused too, as the rest of out would
  // stay zeros.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size)
    throw base::Error("the page file " + std::string(asset.path) + " does not inflate");
  return out;
}

}  // namespace platform
