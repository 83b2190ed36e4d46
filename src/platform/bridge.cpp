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
  if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::nullopt;
  if (!args[key].is_number_integer())
    throw base::Error("invalid args `" + std::string(key) + "` for command `" + command +
                      "`: expected an integer");
  return args[key].get<int64_t>();
}

}  // namespace

void route_call(const Context& context, std::string_view window, std::string name, base::Json args,
                ShellCommands& shell, const CommandHandler& core, Reply reply) {
  if (auto refusal = refuse_command(context, window, name)) {
    reply(false, *refusal);
    return;
  }
  if (name.rfind("plugin:", 0) != 0) {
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
      return;
    }
    if (name == "plugin:window|start_dragging") {
      shell.start_dragging();
    } else if (name == "plugin:window|internal_toggle_maximize") {
      shell.toggle_maximize();
    } else if (name == "plugin:window|set_badge_count") {
      shell.set_badge_count(optional_integer_arg(args, "value", name));
    } else {
      reply(false, "Command " + name + " not supported");
      return;
    }
  } catch (const base::Error& e) {
    reply(false, e.text());
    return;
  }
  reply(true, "null");
}

}  // namespace platform
