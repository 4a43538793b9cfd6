/*
 * Tests storing, finding and clearing a secret, first without a secret service and then against a
 * real keyring. The second part runs in a child process on a private session bus, and the parent
 * reads the outcome from its exit status.
 */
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
  // The comparison includes the end of the list so that its last entry is tried: in
  // "/bin:/usr/bin" the positions are 0 and 5, then 14 ends the loop.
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
  // False means that no service took the secret, not that it is lost: the lookup still finds it.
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
  // A failure to start the keyring is passed on as the exit status; the child's own steps count
  // from 5.
  if (const int failed = ztest::StartUnlockedKeyring()) return failed;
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
  // The result is a wait status with -1 for a failed run, so it must be checked for a normal exit
  // before the step number can be taken from it.
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step of the child that went wrong";
}

}  // namespace
