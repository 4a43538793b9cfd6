#include "platform/secret.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/common/session_bus.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t next = list.find(':', pos);
    if (next == std::string::npos) next = list.size();
    if (::access((list.substr(pos, next - pos) + "/" + tool).c_str(), X_OK) == 0) return true;
    pos = next + 1;
  }
  return false;
}

TEST(Secret, WithoutABusTheSecretLivesForTheSessionOnly) {
  ASSERT_NE(std::getenv("ZELKORA_TEST"), nullptr);
  ASSERT_EQ(std::getenv("ZELKORA_TEST_PRIVATE_BUS"), nullptr);
  EXPECT_FALSE(platform::SecretServiceAvailable());
  EXPECT_FALSE(platform::StoreSecret(u"ProxyPassword", u"p\u00e4ss w\u00f6rd"));
  EXPECT_EQ(platform::LookupSecret(u"ProxyPassword"), u"p\u00e4ss w\u00f6rd");
  EXPECT_EQ(platform::LookupSecret(u"Other"), u"");
  EXPECT_FALSE(platform::StoreSecret(u"ProxyPassword", u"second"));
  EXPECT_EQ(platform::LookupSecret(u"ProxyPassword"), u"second");
  platform::ClearSecret(u"ProxyPassword");
  EXPECT_EQ(platform::LookupSecret(u"ProxyPassword"), u"");
}

// Runs inside its own dbus-run-session (see below) with a keyring daemon of its own. Answers
// the number of the first step that went wrong, 0 when none did.
ZTEST_CHILD(SecretServiceOnPrivateBus) {
  int in[2];
  if (::pipe(in) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char a0[] = "gnome-keyring-daemon", a1[] = "--unlock", a2[] = "--components=secrets";
  char* argv[] = {a0, a1, a2, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, a0, &actions, nullptr, argv, environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (::write(in[1], "unlock-pw", 9) != 9) return 3;
  ::close(in[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 4;  // the launcher returns once the daemon runs
  if (!platform::SecretServiceAvailable()) return 5;
  if (!platform::StoreSecret(u"ProxyPassword", u"s3cr\u00e9t-proxy")) return 6;
  if (platform::LookupSecret(u"ProxyPassword") != u"s3cr\u00e9t-proxy") return 7;
  if (platform::LookupSecret(u"Other") != u"") return 8;
  if (!platform::StoreSecret(u"ProxyPassword", u"changed")) return 9;
  if (platform::LookupSecret(u"ProxyPassword") != u"changed") return 10;
  platform::ClearSecret(u"ProxyPassword");
  if (platform::LookupSecret(u"ProxyPassword") != u"") return 11;
  return 0;
}

TEST(Secret, StoreLookupClearOnAPrivateBus) {
  if (!OnPath("dbus-run-session") || !OnPath("gnome-keyring-daemon"))
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  ztest::TempDir dir;
  const int status = ztest::RunChildOnPrivateSessionBus("SecretServiceOnPrivateBus", dir.path());
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step of the child that went wrong";
}

}  // namespace
