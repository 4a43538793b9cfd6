// The toolkit's messages go to the program's sink, never to stderr; those the sink cannot take
// yet wait for it in order.
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QtGlobal>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/test_env.h"
#include "ui/ToolkitMessages.h"

namespace {

TEST(ToolkitMessages, GoToTheSinkInOrderAndNeverToStderr) {
  ztest::TempDir dir;
  const std::string errPath = (dir.path() / "stderr.txt").string();
  std::fflush(stderr);
  // The duplicate of descriptor 2 lets dup2 put the real stderr back after freopen has pointed it
  // at the file.
  const int saved = ::dup(2);
  FILE* f = std::freopen(errPath.c_str(), "w", stderr);
  ASSERT_NE(f, nullptr);

  std::vector<std::pair<ui::eToolkitMessage, std::string>> got;
  bool ready = false;
  // Returning false refuses a message, which then has to wait. The first three are refused this
  // way and arrive with the flush, ahead of "fourth".
  ui::RouteToolkitMessages([&](ui::eToolkitMessage kind, const UnicodeString& text) {
    if (!ready) return false;
    got.emplace_back(kind, platform::ToUtf8(text));
    return true;
  });
  qWarning("first %d", 1);
  qCritical("second");
  // A named category shows up as a prefix in the delivered text, "zk.test: third".
  QLoggingCategory category("zk.test");
  qCWarning(category) << "third";
  EXPECT_TRUE(got.empty());
  ready = true;
  ui::FlushToolkitMessages();
  qInfo("fourth");
  // The sink refers to got and ready by reference, so it is removed before they go out of scope.
  ui::RouteToolkitMessages(nullptr);
  qInstallMessageHandler(nullptr);

  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::FILE* back = std::fopen(errPath.c_str(), "r");
  ASSERT_NE(back, nullptr);
  // EOF on the first read means that the file is empty.
  const int c = std::fgetc(back);
  std::fclose(back);
  EXPECT_EQ(c, EOF) << "nothing reached stderr";
  const std::vector<std::pair<ui::eToolkitMessage, std::string>> want = {
      {ui::eToolkitMessage::Warning, "first 1"},
      {ui::eToolkitMessage::Critical, "second"},
      {ui::eToolkitMessage::Warning, "zk.test: third"},
      {ui::eToolkitMessage::Info, "fourth"},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
