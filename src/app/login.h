// Launch at login for this application.
#pragma once

#include "core/app.h"
#include "platform/login_item.h"

// The entry for the running executable with "--hidden"; throws base::Error when the executable's
// path is unknown.
platform::LoginItem login_item(const Services& services);

// When launch at login is on but the entry's text lacks the bundle identifier (an earlier
// release's entry), writes it anew. Every failure is ignored.
void repair_login_item(const Services& services);
