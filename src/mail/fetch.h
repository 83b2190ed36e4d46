// Bringing threads from Gmail into an account's store.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "core/app.h"
#include "gmail/gmail.h"

struct FetchItem {
  std::string id;
  bool full = false;  // with bodies; else headers only
};

struct FetchFailure {
  std::string id;
  base::Error error;
};

// Fetches the threads four at a time and stores each one, up to 16 in one transaction (a thread
// gone from the server, 404, is deleted; one with queued label changes is left as the user set
// it). Sends "mail-changed" after every 25th finished item, once those are stored. Answers the
// failures in the order they finished; never throws.
std::vector<FetchFailure> fetch(App& app, Account& account, const gmail::Gmail& gmail,
                                const std::vector<FetchItem>& items);

// fetch() keeping each thread's stored depth; throws the first failure.
void fetch_threads(App& app, Account& account, const gmail::Gmail& gmail,
                   const std::vector<std::string>& ids);

// How many downloads one fetch keeps in flight.
inline constexpr size_t kFetchesInFlight = 4;
