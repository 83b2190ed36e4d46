/*
 * Hands an address to GIO's default handler and turns a failed launch into a base::Error that
 * carries GIO's reason.
 */
#include "platform/linux/gio_url_opener.h"

#include <gio/gio.h>

#include "base/error.h"

namespace platform {

void GioUrlOpener::open(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return;
  std::string reason = error ? error->message : "no handler";
  if (error) g_error_free(error);
  throw base::Error("couldn't open the browser", base::Error(reason));
}

}  // namespace platform
