/*
 * Checks what the built application context lets a window do: which commands it may call, and
 * which addresses it may have opened. The tests read one shared constant context and run tables of
 * inputs through the refusal functions, which return a message when they refuse and nothing when
 * they allow. Another test compares the grants with the dispatcher's own command list, so the two
 * have to change together. The last one covers the wildcard matching by itself, without the
 * context.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

#include <set>

#include "app/command_names.h"

namespace {

// A reference, not a copy: the tests see the same tables the program gets from run::inner().
const platform::Context& context = run::inner();

// Turns "no refusal" into the word "allowed", so a table needs only one column for both outcomes.
std::string check(std::string_view window, std::string_view command) {
  auto refusal = platform::refuse_command(context, window, command);
  return refusal ? *refusal : "allowed";
}

// Window and command must match exactly: another case, a trailing space or a longer window name is
// refused. The message repeats the command unchanged, which is why "status " leaves two spaces
// before "not" and an empty command does the same. It doesn't name the window.
TEST(AccessControl, GrantsTheWindowMainExactlyItsCommands) {
  struct Case {
    const char* window;
    const char* command;
    const char* expected;
  } cases[] = {
      {"main", "status", "allowed"},
      {"main", "modify_many", "allowed"},
      {"main", "plugin:event|listen", "allowed"},
      {"main", "plugin:opener|open_url", "allowed"},
      {"main", "plugin:window|set_badge_count", "allowed"},
      {"main", "plugin:window|start_dragging", "allowed"},
      {"main", "plugin:window|internal_toggle_maximize", "allowed"},
      {"main", "plugin:window|title", "allowed"},
      {"main", "plugin:menu|popup", "allowed"},
      {"main", "plugin:tray|new", "allowed"},
      {"main", "plugin:app|version", "allowed"},
      // Outside the window's default set.
      {"main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"main", "plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
      {"main", "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
      {"main", "plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      // Driven by the core only.
      {"main", "plugin:notification|notify",
       "Command plugin:notification|notify not allowed by ACL"},
      {"main", "plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"main", "plugin:window-state|save_window_state",
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      // Not commands at all, or not exactly.
      {"main", "nothing", "Command nothing not allowed by ACL"},
      {"main", "Status", "Command Status not allowed by ACL"},
      {"main", "status ", "Command status  not allowed by ACL"},
      {"main", "", "Command  not allowed by ACL"},
      {"main", "window|title", "Command window|title not allowed by ACL"},
      // Another window has nothing.
      {"settings", "status", "Command status not allowed by ACL"},
      {"", "status", "Command status not allowed by ACL"},
      {"main2", "status", "Command status not allowed by ACL"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.window, c.command), c.expected) << c.window << " " << c.command;
}

// A command added to the dispatcher without a grant, or granted without being in the dispatcher,
// makes the sets differ.
TEST(AccessControl, TheProgramsGrantsAreTheDispatchersCommands) {
  std::set<std::string> granted, shell, dispatcher;
  // rfind with position 0 tests for a prefix: names starting with "plugin:" go to the shell's set,
  // the others to the set compared with the dispatcher.
  for (const auto& g : context.grants) {
    EXPECT_EQ(g.window, "main");
    (g.command.rfind("plugin:", 0) == 0 ? shell : granted).insert(std::string(g.command));
  }
  for (const auto& c : kCommandNames) dispatcher.insert(std::string(c.name));
  EXPECT_EQ(granted, dispatcher);
  // These totals must be updated whenever a grant is added or removed. The sets drop duplicates
  // while the grant list doesn't, so 46 + 96 = 142 also shows that no command is granted twice.
  EXPECT_EQ(granted.size(), 46u);
  EXPECT_EQ(shell.size(), 96u);
  EXPECT_EQ(context.grants.size(), 142u);
}

TEST(AccessControl, TheOpenerTakesWebMailAndPhoneAddressesOnly) {
  // Compared as a list, so the order of the patterns counts as well.
  EXPECT_EQ(std::vector<std::string_view>(context.opener_scope.begin(), context.opener_scope.end()),
            (std::vector<std::string_view>{"mailto:*", "tel:*", "http://*", "https://*"}));
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.com/a?b#c", true},  {"http://example.com", true},
               {"mailto:someone@example.com", true}, {"tel:+441234", true},
               {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
               {"data:text/html,<b>", false},        {"zarvo://localhost/index.html", false},
               {" https://example.com", false},      {"HTTPS://example.com", false},
               {"ftp://example.com", false},         {"", false},
               {"https:example.com", false}};
  for (const auto& c : cases) {
    auto refusal = platform::refuse_url(context, c.url);
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.url;
    } else {
      // If a URL is wrongly allowed, value_or gives an empty text and the comparison fails with a
      // readable message, where reading the empty optional would be undefined.
      EXPECT_EQ(refusal.value_or(""), std::string("Not allowed to open url ") + c.url);
    }
  }
}

// A star stands for any run of characters, including none, and the pattern has to cover the whole
// text. "a*b*c" matches "abxbc" with the first star empty and the second taking "xb"; "m*n" fails
// on "mainx" because the x is left over.
TEST(AccessControl, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"main", "main", true},   {"main", "mai", false},
               {"main", "mainx", false}, {"*", "", true},
               {"*", "anything", true},  {"m*n", "main", true},
               {"m*n", "mainx", false},  {"a*b*c", "abxbc", true},
               {"a*b*c", "acb", false},  {"https://*", "https://", true},
               {"*.js", "a.b.js", true}, {"", "", true},
               {"", "x", false}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
