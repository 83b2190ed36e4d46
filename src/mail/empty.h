// Emptying Trash and Spam on the server when a quit or crash came between the local step and the
// server's deletion.
#pragma once

#include <optional>

#include "base/error.h"
#include "core/app.h"
#include "gmail/gmail.h"

// Empties on the server the mailboxes the store notes as emptied here but not there yet. A
// refusal gives up on that mailbox; a failure that may pass is answered and the note stays.
std::optional<base::Error> finish_emptying(App& app, Account& account, const gmail::Gmail& gmail);
