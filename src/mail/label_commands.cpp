// Managing user labels: on the server first, then in the store.
#include <variant>

#include "base/text.h"
#include "base/time.h"
#include "db/db.h"
#include "mail/label_ids.h"
#include "mail/mail.h"

namespace {

struct Rename {
  std::string name;
};
struct Colour {
  // Sent to the server only; store_edit keeps just the background.
  std::string background;
  std::string text;
};
struct Delete {};
using LabelEdit = std::variant<Rename, Colour, Delete>;

// Trims before the check, so "  Work " becomes "Work" and a name of blanks alone throws. Creating
// and renaming both pass through here before anything is sent or stored.
std::string label_name(const std::string& given) {
  std::string name(base::trim_white_space(given));
  if (name.empty()) throw base::Error("A label needs a name");
  return name;
}

// Accepts "#" and exactly six hex digits in either case: "#1a2B3c" passes, while "#fff" fails on
// its size of 4.
bool is_colour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Chooses the request by the alternative the variant holds. Delete is what the else branch stands
// for, here and in store_edit, so a new kind of edit needs a branch of its own in both or it would
// delete the label.
void send_edit(const gmail::Gmail& gmail, const std::string& id, const LabelEdit& edit) {
  if (const auto* rename = std::get_if<Rename>(&edit)) {
    gmail.patch_label(id, {{"name", rename->name}});
  } else if (const auto* colour = std::get_if<Colour>(&edit)) {
    gmail.patch_label(
        id, {{"color", {{"backgroundColor", colour->background}, {"textColor", colour->text}}}});
  } else {
    gmail.call_opts<base::Json>("DELETE", "/labels/" + base::encode_path_segment(id), nullptr,
                                true);
  }
}

void store_edit(db::Connection& conn, const std::string& id, const LabelEdit& edit) {
  if (const auto* rename = std::get_if<Rename>(&edit)) {
    db::rename_label(conn, id, rename->name);
  } else if (const auto* colour = std::get_if<Colour>(&edit)) {
    db::set_label_color(conn, id, colour->background);
  } else {
    db::delete_label(conn, id);
  }
}

// Applies the edit in every account of the scope that has the label. A raw id over several
// accounts goes only to the accounts that store it: user label ids are per account, and another
// account's label of the same id is a different label.
void edit_label(App& app, const std::string& label,
                const std::optional<std::vector<std::string>>& addresses, const LabelEdit& edit) {
  auto accounts = app.state().scope(addresses);
  const bool by_name = is_label_by_name(label);
  for (const auto& account : accounts) {
    std::optional<std::string> id;
    {
      // The id is worked out in a block of its own so that this connection is let go before the
      // request to the server.
      auto conn = account->db();
      id = resolve_label(*conn, label);
      // resolve_label hands a raw id back without looking it up, so its presence is checked here.
      // With two accounts and "Label_7" stored in one, the other is skipped; a single account goes
      // on without the check.
      if (!by_name && accounts.size() > 1 && !db::has_label(*conn, label)) id.reset();
    }
    if (!id) continue;
    // The server goes first: if it throws, this account's store keeps the label as it was and
    // later accounts aren't reached, while those already done keep the edit. Demo mode changes the
    // store alone.
    if (!app.state().demo) send_edit(app.gmail(*account), *id, edit);
    auto conn = account->db();
    store_edit(*conn, *id, edit);
  }
  app.emit("mail-changed");
}

}  // namespace

base::Json cmd_create_label(App& app, Args& args) {
  auto address = args.string("account");
  auto given = args.string("name");
  const std::string name = label_name(given);
  auto account = app.state().account(address);
  gmail::Label label;
  if (app.state().demo) {
    label = {"Label_demo_" + std::to_string(std::max<int64_t>(base::now_ms(), 0)), name, "user",
             std::nullopt};
  } else {
    auto answer = app.gmail(*account).post(
        "/labels",
        {{"labelListVisibility", "labelShow"}, {"messageListVisibility", "show"}, {"name", name}});
    label = gmail::read_value<gmail::Label>(answer);
    // An answer without a type is stored as a user label.
    if (label.type.empty()) label.type = "user";
  }
  {
    auto conn = account->db();
    db::insert_label(*conn, label);
  }
  app.emit("mail-changed");
  return label.id;
}

base::Json cmd_rename_label(App& app, Args& args) {
  auto label = args.string("label");
  auto given = args.string("name");
  auto accounts = args.optional_strings("accounts");
  // label_name runs while the arguments are built, so a blank name throws before any account is
  // touched.
  edit_label(app, label, accounts, Rename{label_name(given)});
  return nullptr;
}

base::Json cmd_set_label_color(App& app, Args& args) {
  auto label = args.string("label");
  auto background = args.string("background");
  auto text = args.string("text");
  auto accounts = args.optional_strings("accounts");
  // Both are checked before the first account is edited; the error names the background when both
  // are bad.
  for (const auto* colour : {&background, &text}) {
    if (!is_colour(*colour)) throw base::Error("Not a colour: " + *colour);
  }
  edit_label(app, label, accounts, Colour{background, text});
  return nullptr;
}

base::Json cmd_delete_label(App& app, Args& args) {
  auto label = args.string("label");
  auto accounts = args.optional_strings("accounts");
  edit_label(app, label, accounts, Delete{});
  return nullptr;
}
