// The program's entry: the core's App on the Linux shell.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/file.h"
#include "base/runtime.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "platform/context.h"
#include "platform/linux/linux_shell.h"
#include "platform/paths.h"

namespace {

// The set-up step: runs on the main thread before the page loads or any command is answered.
// The full start-up (the earlier release's folder, accounts, demo data, background work and the
// held quit) replaces this.
void setup(platform::Shell& shell, base::Runtime& runtime, std::unique_ptr<App>& app) {
  const auto& context = run::inner();
  shell.insert_app_menu_item(1, {"check-updates", "Check for Updates…", ""});
  shell.insert_app_menu_item(2, {"open-settings", "Settings…", "CmdOrCtrl+,"});
  const auto& args = shell.arguments();
  if (std::find(args.begin(), args.end(), "--hidden") == args.end()) shell.show_window();

  auto data_dir = platform::app_data_dir(context.identifier);
  base::make_private_dir(data_dir);
  bool demo = std::getenv("ZARVO_DEMO") != nullptr;
  auto state = std::make_shared<State>(data_dir, std::vector<std::string>{}, nullptr, nullptr,
                                       std::vector<AccountRef>{}, demo);
  app = std::make_unique<App>(state, runtime, [&shell](const std::string& name, const base::Json& payload) {
    shell.emit(name, payload);
  });

  shell.set_command_handler([&app](std::string name, base::Json args, platform::Reply reply) {
    return command_handler(*app, Call{std::move(name), std::move(args), std::move(reply)});
  });
  shell.set_menu_handler([&app](const std::string& id) {
    if (id == "open-settings") app->emit("open-settings");
    if (id == "check-updates" && app->state().demo) app->emit("app-toast", "Updates only work in release builds");
  });
  shell.set_reopen_handler([&shell] {
    shell.unminimize_window();
    shell.show_window();
    shell.focus_window();
  });
}

}  // namespace

int main(int argc, char** argv) {
  base::Runtime runtime;
  auto shell = platform::make_linux_shell(run::inner(), std::vector<std::string>(argv, argv + argc));
  std::unique_ptr<App> app;
  int code = shell->run([&] { setup(*shell, runtime, app); });
  // Tasks still running may answer the page or emit through the shell: stop them first.
  runtime.shutdown();
  return code;
}
