/*
 * Answers one page call: the access check comes first, then names without the plugin: prefix go to
 * the core's handler and the rest are matched here and run on the shell. The argument readers
 * throw base::Error, which the plugin branch turns into a failed reply. A branch that answers for
 * itself, or hands `reply` on, returns at once; the others fall through to one shared "null"
 * answer. Menus persist in `shell.menus` between the calls that create, extend and pop them up.
 */
#include "platform/bridge.h"

#include "base/error.h"
#include "platform/acl.h"
#include "platform/mailto.h"

namespace platform {

namespace {

std::string string_arg(const base::Json& args, const char* key, const std::string& command) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw base::Error("invalid args `" + std::string(key) + "` for command `" + command +
                      "`: expected a string");
  return args[key].get<std::string>();
}

std::optional<int64_t> optional_integer_arg(const base::Json& args, const char* key,
                                            const std::string& command) {
  // Missing and null both count as absent, so {"value": null} gives nullopt; 3.5 or "3" goes on to
  // the error below.
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_number_integer())
    throw base::Error("invalid args `" + std::string(key) + "` for command `" + command +
                      "`: expected an integer");
  return args[key].get<int64_t>();
}

int64_t integer_arg(const base::Json& args, const char* key, const std::string& command) {
  auto value = optional_integer_arg(args, key, command);
  if (!value)
    throw base::Error("invalid args `" + std::string(key) + "` for command `" + command +
                      "`: expected an integer");
  return *value;
}

std::vector<PageMenuItem> items_arg(const base::Json& items, const std::string& command) {
  try {
    return read_page_menu_items(items);
  } catch (const base::Error& e) {
    throw base::Error("invalid args `items` for command `" + command + "`: " + e.text());
  }
}

std::optional<std::pair<double, double>> point_arg(const base::Json& args) {
  // Arguments that are not an object yield end() here, so they read as no point at all.
  auto at = args.is_object() ? args.find("at") : args.end();
  if (at == args.end() || at->is_null()) return std::nullopt;
  // Half a point, such as {"x": 4}, is an error and does not fall back to the pointer.
  if (!at->is_object() || !at->contains("x") || !at->contains("y") || !(*at)["x"].is_number() ||
      !(*at)["y"].is_number())
    throw base::Error("invalid args `at` for command `plugin:menu|popup`: expected {x, y}");
  return std::pair{(*at)["x"].get<double>(), (*at)["y"].get<double>()};
}

}  // namespace

void ShellCommands::popup_menu(std::vector<PageMenuItem>, std::optional<std::pair<double, double>>,
                               Reply reply) {
  reply(false, "Command plugin:menu|popup not supported");
}

void route_call(const Context& context, std::string_view window, std::string name, base::Json args,
                ShellCommands& shell, const CommandHandler& core, Reply reply) {
  if (auto refusal = refuse_command(context, window, name)) {
    reply(false, *refusal);
    return;
  }
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (name.rfind("plugin:", 0) != 0) {
    // `reply` is copied, not moved, because it is still needed when the core returns false. A core
    // that returns false must not have answered already.
    if (!core || !core(name, std::move(args), reply))
      reply(false, "Command " + name + " not found");
    return;
  }
  try {
    if (name == "plugin:opener|open_url") {
      std::string url = string_arg(args, "url", name);
      if (auto refusal = refuse_url(context, url)) {
        reply(false, *refusal);
      } else {
        shell.open_url(without_mailto_attachments(url), reply);
      }
      // The opener now owns the answer; falling through would reply twice.
      return;
    }
    if (name == "plugin:window|start_dragging") {
      shell.start_dragging();
    } else if (name == "plugin:window|internal_toggle_maximize") {
      shell.toggle_maximize();
    } else if (name == "plugin:window|set_badge_count") {
      shell.set_badge_count(optional_integer_arg(args, "value", name));
    } else if (name == "plugin:menu|new") {
      const base::Json* options =
          args.is_object() && args.contains("options") ? &args["options"] : nullptr;
      // Needs a name of its own: `items` may refer to it until the menu is built.
      base::Json none = base::Json::array();
      const base::Json& items = options && options->is_object() && options->contains("items")
                                    ? (*options)["items"]
                                    : none;
      reply(true, std::to_string(shell.menus.add(items_arg(items, name))));
      return;
    } else if (name == "plugin:menu|append") {
      int64_t rid = integer_arg(args, "rid", name);
      shell.menus.append(
          rid, items_arg(args.is_object() && args.contains("items") ? args["items"] : base::Json(),
                         name));
    } else if (name == "plugin:menu|popup") {
      int64_t rid = integer_arg(args, "rid", name);
      // Read before the menu is taken, so a malformed `at` leaves the menu in place for another
      // try.
      auto at = point_arg(args);
      shell.popup_menu(shell.menus.take(rid), at, reply);
      return;
    } else {
      reply(false, "Command " + name + " not supported");
      return;
    }
  } catch (const base::Error& e) {
    reply(false, e.text());
    return;
  }
  // Reached by the commands with no result of their own: dragging, maximizing, the badge and menu
  // append.
  reply(true, "null");
}

}  // namespace platform
