// The program's entry: the core on the Linux shell.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/startup.h"
#include "base/runtime.h"
#include "platform/context.h"
#include "platform/linux/desktop_files.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/secret_keychain.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  const auto& context = run::inner();
  base::Runtime runtime;
  platform::SecretKeychain keychain;
  platform::LibnotifyNotifier notifier;
  platform::GioUrlOpener browser;
  platform::DesktopFiles files;
  auto shell = platform::make_linux_shell(context, std::vector<std::string>(argv, argv + argc));
  std::unique_ptr<Application> application;
  int code = shell->run([&] {
    StartupOptions options;
    options.identifier = std::string(context.identifier);
    options.data_dir = platform::app_data_dir(context.identifier);
    options.earlier_data_dir = platform::app_data_dir(context.earlier_identifier);
    options.demo = std::getenv("ZARVO_DEMO") != nullptr;
    options.browser = &browser;
    options.files = &files;
    if (ZARVO_UPDATER) {
      options.updater = {std::string(context.update_endpoint), std::string(context.update_pubkey),
                         std::string(context.version)};
    }
    application = std::make_unique<Application>(*shell, runtime, keychain, notifier, options);
    application->setup();
  });
  // Tasks still running may wait on the network for minutes (a sign-in, a download, retries);
  // nothing needs them to finish, since every store write is its own transaction. Stop the timers
  // and end the process now, before anything is torn down under those tasks.
  runtime.timers().shutdown();
  std::fflush(nullptr);
  std::_Exit(code);
}
