// Sender suggestions for search and contact suggestions for the composer, from stored mail.
#include <algorithm>

#include "base/text.h"
#include "compose/compose.h"
#include "db/db.h"
#include "gmail/text.h"
#include "mail/mail.h"

namespace {

constexpr size_t kSenders = 5;
constexpr size_t kContacts = 6;

struct Contact {
  std::string address;  // lower case
  std::string name;
  // Counts the appearances met in the stored texts, the first included, and ranks the contacts.
  size_t count = 1;
};

}  // namespace

base::Json cmd_suggest_senders(App& app, Args& args) {
  auto query = args.string("query");
  auto accounts = app.state().scope(args.optional_strings("accounts"));
  // Drops the search prefix, repeated or not: "from:ann" looks up "ann", and "from:" alone gives
  // an empty list.
  std::string_view term = base::trim_white_space(query);
  while (term.starts_with("from:")) term.remove_prefix(5);
  if (term.empty()) return base::Json::array();
  std::vector<std::string> senders;
  for (const auto& account : accounts) {
    std::vector<std::string> found;
    {
      auto conn = account->reader();
      found = db::senders_like(*conn, term);
    }
    for (auto& sender : found) {
      // Two accounts may know the same sender in different case; the spelling met first stays.
      bool seen = std::any_of(senders.begin(), senders.end(), [&](const std::string& s) {
        return base::equal_ignoring_ascii_case(s, sender);
      });
      if (!seen) senders.push_back(std::move(sender));
    }
  }
  // Senders stay in the order they were found, so earlier accounts fill the five places first.
  if (senders.size() > kSenders) senders.resize(kSenders);
  return senders;
}

base::Json cmd_suggest_contacts(App& app, Args& args) {
  auto query = args.string("query");
  std::string_view trimmed = base::trim_white_space(query);
  if (trimmed.empty()) return base::Json::array();

  auto accounts = app.state().all();
  std::vector<std::string> texts;
  for (const auto& account : accounts) {
    std::vector<std::string> found;
    {
      auto conn = account->reader();
      found = db::address_texts_like(*conn, trimmed);
    }
    texts.insert(texts.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }

  const std::string needle = gmail::lower_case(trimmed);
  std::vector<Contact> contacts;
  for (const auto& text : texts) {
    for (auto& [name, address] : parse_addresses(text)) {
      // A contact is an address: "Team <team>" from a stored header suggests nothing.
      if (address.find('@') == std::string::npos) continue;
      std::string lower = gmail::lower_case(address);
      // The user's own addresses, of whichever account, aren't suggested.
      bool own = std::any_of(accounts.begin(), accounts.end(), [&](const AccountRef& a) {
        return base::equal_ignoring_ascii_case(a->email(), lower);
      });
      if (own) continue;
      // A text can hold several addresses when only one of them matched, so each is tested again
      // by itself: a header naming Ann and Bob, found for "ann", yields Ann alone unless Bob's
      // name or address contains it too.
      if (lower.find(needle) == std::string::npos &&
          gmail::lower_case(name).find(needle) == std::string::npos) {
        continue;
      }
      auto same = std::find_if(contacts.begin(), contacts.end(),
                               [&](const Contact& c) { return c.address == lower; });
      if (same == contacts.end()) {
        contacts.push_back({std::move(lower), std::move(name)});
        continue;
      }
      ++same->count;
      // The first name that isn't empty stays, whichever text brings it.
      if (same->name.empty()) same->name = std::move(name);
    }
  }
  // Stable, so contacts seen equally often keep the order they were found in.
  std::stable_sort(contacts.begin(), contacts.end(),
                   [](const Contact& a, const Contact& b) { return a.count > b.count; });
  base::Json out = base::Json::array();
  for (size_t i = 0; i < contacts.size() && i < kContacts; ++i) {
    const Contact& c = contacts[i];
    // A contact without a name is answered as the bare address, in lower case.
    out.push_back(c.name.empty() ? c.address : c.name + " <" + c.address + ">");
  }
  return out;
}
