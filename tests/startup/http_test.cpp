// The server-message client against a server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "startup/Http.h"
#include "settings/RegistrySettings.h"
#include "tests/common/base64.h"
#include "tests/common/loopback_http.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// The protocol as the server speaks it.
const std::string kPath = "/zkw/msg.php?cmd=";
const std::string kAgent = "ZKW-Client/12.005";

using ztest::B64;
using ztest::UnB64Url;

std::string Deflate(const std::string& s) {
  uLongf n = compressBound(s.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size(), 9);
  out.resize(n);
  return out;
}

std::string Inflate(const std::string& s) {
  std::string out(1 << 16, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size()) != Z_OK)
    return "<not zlib>";
  out.resize(n);
  return out;
}

std::string Xor(std::string s, const std::string& key) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = char(s[i] ^ key[i % key.size()]);
  return s;
}

std::string Answer(const std::string& status, const std::string& data) {
  return "<html><Status>" + status + "</Status>\n<Data>" + data + "</Data><Sign>x</Sign></html>";
}

// The query values the server saw, by name ("P0", "PZ1"...).
std::vector<std::pair<std::string, std::string>> QueryValues(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t p = target.find('&');
  while (p != std::string::npos) {
    const size_t next = target.find('&', p + 1);
    const std::string part = target.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
    const size_t eq = part.find('=');
    out.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    p = next;
  }
  return out;
}

class HttpTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    RegistrySettings = TRegistrySettings{};
    RegistrySettings.S2S = 1;
  }
  void TearDown() override {
    SetProxyPassword(u"");
    RegistrySettings = TRegistrySettings{};
    WithPlainLog::TearDown();
  }
  static UnicodeString W(const std::string& s) { return platform::FromUtf8(s); }
};

TEST_F(HttpTest, ParametersAreNumberedEncodedAndUrlSafe) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", "")); });
  THttp http(W(server.base()));
  struct Case {
    std::vector<UnicodeString> values;
    std::string key;
    bool compressed;
    std::string query;  // expected after the command
  } cases[] = {
      {{u"a", u"b", u"c"}, "", false, "&P0=YQ&P1=Yg&P2=Yw"},
      {{}, "", false, ""},
      // 0xFB 0xFF in the 8-bit code page: "+/8=" in Base64.
      {{u"\u00FB\u00FF"}, "", false, "&P0=-_8"},
      // 'a' ^ 'k' = 0x0A
      {{u"a"}, "k", false, "&P0=Cg"},
  };
  for (const Case& c : cases) {
    THttp::TMessage m(http);
    for (const auto& v : c.values) http.AddParam(v);
    EXPECT_EQ(http.SendRequest(u"ver", c.key, c.compressed), HTTP_DONE);
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, kPath + "ver" + c.query);
    EXPECT_EQ(seen.Header("user-agent"), kAgent);
    EXPECT_EQ(platform::ToUtf8(http.LastUrl()), server.base() + kPath + "ver" + c.query);
  }
  // The list is empty after every message.
  EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
  EXPECT_EQ(server.requests().back().target, kPath + "ver");
}

TEST_F(HttpTest, CompressedValuesAreZlibStreamsUnderTheKey) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", "")); });
  THttp http(W(server.base()));
  const std::string key = "zk-key";
  {
    THttp::TMessage m(http);
    http.AddParam(u"a");
    http.AddParam(u"b");
    http.AddParam(u"c\u00E9 long enough to compress compress compress");
    ASSERT_EQ(http.SendRequest(u"crash", "", true), HTTP_DONE);
  }
  auto values = QueryValues(server.requests().back().target);
  ASSERT_EQ(values.size(), 3u);
  const char* plain[] = {"a", "b", "c\xE9 long enough to compress compress compress"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i].first, "PZ" + std::to_string(i));
    EXPECT_EQ(values[i].second.find_first_of("+/="), std::string::npos);
    const std::string stream = UnB64Url(values[i].second);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(uint8_t(stream[0]), 0x78);
    EXPECT_EQ(uint8_t(stream[1]), 0xDA) << "best compression";
    EXPECT_EQ(Inflate(stream), plain[i]);
  }
  {
    THttp::TMessage m(http);
    http.AddParam(u"crash report");
    ASSERT_EQ(http.SendRequest(u"crash", key, true), HTTP_DONE);
  }
  values = QueryValues(server.requests().back().target);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(Inflate(Xor(UnB64Url(values[0].second), key)), "crash report");
}

TEST_F(HttpTest, AnswerDataIsDecodedAndReadByTag) {
  const std::string key = "k3y";
  const std::string data = "<v>1</v><n>12.006</n>";
  std::string mode;
  ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) {
    if (mode == "plain") return ztest::HttpOk(Answer("OK", B64(data)));
    return ztest::HttpOk(Answer("OK", B64(Xor(Deflate(data), key))));
  });
  THttp http(W(server.base()));
  for (const char* m : {"plain", "keyed"}) {
    mode = m;
    THttp::TMessage msg(http);
    const bool keyed = mode == "keyed";
    ASSERT_EQ(http.SendRequest(u"ver", keyed ? key : "", keyed), HTTP_DONE) << m;
    EXPECT_EQ(http.GetAnswerValue("<v>"), "1") << m;
    EXPECT_EQ(http.GetAnswerValue("<n>", "</n>"), "12.006") << m;
    EXPECT_THROW(http.GetAnswerValue("<missing>"), ExceptionEx) << m;
  }
}

TEST_F(HttpTest, RefusedAnswersAndFailedTransfersLeaveNoData) {
  const std::string good = B64("<v>1</v>");
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  const std::string piece(64 * 1024, 'A');
  for (int i = 0; i < 17; ++i) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  std::string binary(4096, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7 + 3);
  struct Case {
    const char* name;
    ztest::HttpReply reply;
    bool compressed;
    int32_t expected;
  };
  std::vector<Case> cases = {
      {"error marker", ztest::HttpOk(Answer("ERROR", good)), false, HTTP_ANSWER_REFUSED},
      {"no status tag", ztest::HttpOk("<Data>" + good + "</Data>"), false, HTTP_ANSWER_REFUSED},
      {"no data tag", ztest::HttpOk("<Status>OK</Status>"), false, HTTP_ANSWER_REFUSED},
      {"unclosed data", ztest::HttpOk("<Status>OK</Status><Data>" + good), false, HTTP_ANSWER_REFUSED},
      {"nested status", ztest::HttpOk("<Status><Status>OK</Status></Status><Data>" + good + "</Data>"), false,
       HTTP_ANSWER_REFUSED},
      {"repeated data", ztest::HttpOk(Answer("OK", good) + "<Data>" + good + "</Data>"), false, HTTP_ANSWER_REFUSED},
      {"binary", ztest::HttpOk(binary), false, HTTP_ANSWER_REFUSED},
      {"not a zlib stream", ztest::HttpOk(Answer("OK", good)), true, HTTP_ANSWER_REFUSED},
      {"server error", ztest::HttpOk(Answer("OK", good), 500), false, HTTP_TRANSFER_FAILED},
      {"over 1 MiB, sized", ztest::HttpOk(Answer("OK", std::string((1 << 20) + 1, 'A'))), false,
       HTTP_TRANSFER_FAILED},
      {"over 1 MiB, chunked", ztest::HttpReply{chunked, false}, false, HTTP_TRANSFER_FAILED},
      {"redirect to a file", ztest::HttpRedirect("file:///etc/passwd"), false, HTTP_TRANSFER_FAILED},
      {"redirect to ftp", ztest::HttpRedirect("ftp://127.0.0.1/x"), false, HTTP_TRANSFER_FAILED},
      {"redirect loop", ztest::HttpRedirect("/loop"), false, HTTP_TRANSFER_FAILED},
      {"dropped mid-body", ztest::HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<Status>OK", false}, false,
       HTTP_TRANSFER_FAILED},
  };
  size_t current = 0;
  ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) { return cases[current].reply; });
  THttp http(W(server.base()));
  for (current = 0; current < cases.size(); ++current) {
    const Case& c = cases[current];
    THttp::TMessage m(http);
    http.AddParam(u"x");
    EXPECT_EQ(http.SendRequest(u"ver", "", c.compressed), c.expected) << c.name;
    EXPECT_EQ(http.AnswerData(), "") << c.name;
    EXPECT_THROW(http.GetAnswerValue("<v>"), ExceptionEx) << c.name;
  }
  // The loop stopped after the sixth hop.
  size_t loops = 0;
  for (const auto& r : server.requests()) loops += r.target == "/loop";
  EXPECT_EQ(loops, 5u);
}

TEST_F(HttpTest, RedirectsWithinTheLimitAreFollowed) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen& r) {
    if (r.target == "/b") return ztest::HttpOk(Answer("OK", B64("<v>7</v>")));
    return ztest::HttpRedirect(r.target == "/a" ? "/b" : "/a");
  });
  THttp http(W(server.base()));
  THttp::TMessage m(http);
  ASSERT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
  EXPECT_EQ(http.GetAnswerValue("<v>"), "7");
  EXPECT_EQ(server.connections(), 3);
}

TEST_F(HttpTest, StalledServerAndRefusedPortFailTheTransfer) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) {
    ztest::HttpReply r;
    r.stall = true;
    return r;
  });
  THttp stalled(W(server.base()));
  stalled.Limits.TotalTimeoutMs = 1000;
  EXPECT_EQ(stalled.SendRequest(u"ver", "", false), HTTP_TRANSFER_FAILED);
  EXPECT_NE(LogText().find("Timeout"), std::string::npos) << LogText();

  THttp refused(W("http://127.0.0.1:" + std::to_string(ztest::RefusedLoopbackPort())));
  EXPECT_EQ(refused.SendRequest(u"ver", "", false), HTTP_TRANSFER_FAILED);
}

TEST_F(HttpTest, ProxyGetsTheCredentialsAndNoLogEntryHoldsThem) {
  const std::string answer = Answer("OK", B64("<v>p</v>"));
  ztest::LoopbackHttpServer proxy([&](const ztest::HttpRequestSeen&) { return ztest::HttpOk(answer); });
  ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) { return ztest::HttpOk(answer); });
  RegistrySettings.ProxyON = 1;
  RegistrySettings.ProxyHost = u"127.0.0.1";
  RegistrySettings.ProxyPort = proxy.port();
  RegistrySettings.ProxyUsername = u"alice";
  SetProxyPassword(u"s3cret-Pw");
  THttp http(W(server.base()));
  {
    THttp::TMessage m(http);
    http.AddParam(u"a");
    ASSERT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
    EXPECT_EQ(http.GetAnswerValue("<v>"), "p");
  }
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(server.connections(), 0);
  const auto seen = proxy.requests()[0];
  EXPECT_EQ(seen.target, server.base() + kPath + "ver&P0=YQ");
  EXPECT_EQ(seen.Header("proxy-authorization"), "Basic " + B64("alice:s3cret-Pw"));

  // A proxy that does not answer fails the message.
  RegistrySettings.ProxyPort = ztest::RefusedLoopbackPort();
  EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_TRANSFER_FAILED);

  // An empty proxy host still makes a proxy setting, which sends straight to the server.
  RegistrySettings.ProxyHost = u"";
  EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
  EXPECT_EQ(server.connections(), 1);

  const std::string log = LogText();
  EXPECT_NE(log.find("Http Request"), std::string::npos) << log;
  EXPECT_NE(log.find("Http Transfer Failed"), std::string::npos) << log;
  for (const std::string& secret : {std::string("s3cret"), B64("alice:s3cret-Pw")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(HttpTest, CredentialsOfTheAddressStayOutOfTheLog) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", "")); });
  THttp http(W("http://bob:hunter2@127.0.0.1:" + std::to_string(server.port())));
  EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
  EXPECT_EQ(server.requests().at(0).Header("authorization"), "Basic " + B64("bob:hunter2"));
  const std::string log = LogText();
  EXPECT_NE(log.find("http://127.0.0.1:" + std::to_string(server.port()) + kPath + "ver"), std::string::npos) << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

TEST_F(HttpTest, BlockedSendingAndNoAddressMakeNoConnection) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", "")); });
  {
    RegistrySettings.S2S = 0;
    THttp http(W(server.base()));
    THttp::TMessage m(http);
    http.AddParam(u"a");
    EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
    EXPECT_EQ(http.AnswerData(), "");
    EXPECT_THROW(http.GetAnswerValue("<v>"), ExceptionEx);
    EXPECT_NE(LogText().find("Http Send blocked for debugging!"), std::string::npos);
  }
  RegistrySettings.S2S = 1;
  for (const UnicodeString& base : {UnicodeString(), UnicodeString(u"ftp://127.0.0.1"), UnicodeString(u"127.0.0.1")}) {
    THttp http(base);
    EXPECT_EQ(http.SendRequest(u"ver", "", false), HTTP_TRANSFER_FAILED);
  }
  EXPECT_NE(LogText().find("Http Send skipped: no server address"), std::string::npos);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpTest, MessagesOnTwoThreadsStayWhole) {
  // The server answers with the value it was sent.
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen& r) {
    const auto v = QueryValues(r.target);
    const std::string got = v.empty() ? "" : UnB64Url(v[0].second);
    return ztest::HttpOk(Answer("OK", B64("<v>" + got + "</v>")));
  });
  THttp http(W(server.base()));
  std::vector<std::string> wrong[2];
  auto worker = [&](int id) {
    for (int i = 0; i < 20; ++i) {
      const std::string mine = "t" + std::to_string(id) + "-" + std::to_string(i);
      THttp::TMessage m(http);
      http.AddParam(platform::FromUtf8(mine));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (http.SendRequest(u"echo", "", false) != HTTP_DONE || http.GetAnswerValue("<v>") != mine)
        wrong[id].push_back(mine);
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_TRUE(wrong[0].empty() && wrong[1].empty()) << wrong[0].size() << " " << wrong[1].size();
  EXPECT_EQ(server.connections(), 40);
}

TEST_F(HttpTest, SpareAnswerReadersAndANewBaseAddress) {
  const std::string data = "<n>42</n><s>abc</s><Result>OK</Result>";
  ztest::LoopbackHttpServer first([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", "")); });
  ztest::LoopbackHttpServer second([&](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("OK", B64(data))); });
  THttp http(W(first.base()));
  http.SetBaseAddress(W(second.base()));
  EXPECT_EQ(platform::ToUtf8(http.BaseAddress()), second.base());
  THttp::TMessage m(http);
  ASSERT_EQ(http.SendRequest(u"ver", "", false), HTTP_DONE);
  EXPECT_EQ(first.connections(), 0);
  EXPECT_EQ(second.connections(), 1);
  EXPECT_EQ(http.GetAnswerInt64("<n>", -1), 42);
  EXPECT_EQ(http.GetAnswerInt64("<s>", -1), -1);
  EXPECT_EQ(http.GetAnswerInt64("<none>", 7), 7);
  EXPECT_TRUE(http.AnswerTagEquals("OK"));
  EXPECT_FALSE(http.AnswerTagEquals("KO"));
  EXPECT_TRUE(http.AnswerHasValue("<n>", "42"));
  EXPECT_FALSE(http.AnswerHasValue("<n>", "4"));
  EXPECT_FALSE(http.AnswerHasValue("<s>", "42"));
}

TEST(TaggedText, FirstElementAndShuffle) {
  struct Case {
    const char* text;
    const char* first;
  } cases[] = {
      {"<a>1</a><b>2</b>", "<a>1</a>"},
      {"lead <a><i>x</i></a> tail", "<a><i>x</i></a>"},
      {"<a>open only", ""},
      {"no tags", ""},
      {"<>x</>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstElement(c.text), c.first) << c.text;

  const std::vector<std::string> elements = {"<a>1</a>", "<b>2</b>", "<c>3</c>", "<d>4</d>", "<e>5</e>"};
  std::string text;
  for (const auto& e : elements) text += e;
  bool reordered = false;
  for (int run = 0; run < 20; ++run) {
    const std::string shuffled = ShuffleElements(text + "<f>trailing");
    ASSERT_EQ(shuffled.size(), text.size());
    for (const auto& e : elements) EXPECT_NE(shuffled.find(e), std::string::npos) << shuffled;
    reordered |= shuffled != text;
  }
  EXPECT_TRUE(reordered);
  EXPECT_EQ(ShuffleElements("none"), "");
  const std::string number = platform::ToUtf8(RandomNumberText());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
}

TEST(ServerVersion, OnlyDigitsDotDigitsAreAccepted) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t major, minor;
  } cases[] = {
      {"12.006", true, 12, 6},   {"1.0", true, 1, 0},       {"9999999.9999999", true, 9999999, 9999999},
      {"12", false, 0, 0},       {"12.", false, 0, 0},      {".5", false, 0, 0},
      {"-3.7", false, 0, 0},     {"12.5.1", false, 0, 0},   {"1x.5", false, 0, 0},
      {"12.0 ", false, 0, 0},    {"", false, 0, 0},         {"12345678.12345678", false, 0, 0},
      {"99999999999.1", false, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(AcceptServerVersion(c.text, v), c.accepted) << c.text;
    EXPECT_EQ(int32_t(uint32_t(uint64_t(v))), c.major) << c.text;
    EXPECT_EQ(int32_t(uint32_t(uint64_t(v) >> 32)), c.minor) << c.text;
  }
}

class DownloadTest : public HttpTest {};

TEST_F(DownloadTest, CompleteTransferReplacesTheFile) {
  const std::string body(300000, 'z');
  ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) { return ztest::HttpOk(body); });
  const fs::path dest = tmp() / "dl" / "file.bin";
  fs::create_directories(dest.parent_path());
  ztest::WriteFileBytes(dest, "old contents");
  EXPECT_EQ(Download(W(server.base() + "/f"), W(dest.string()), nullptr), int64_t(body.size()));
  EXPECT_EQ(ztest::ReadFileBytes(dest), body);
  struct stat st{};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
  EXPECT_NE(LogText().find("URL=" + server.base() + "/f\r\nDest=" + dest.string()), std::string::npos);
  EXPECT_EQ(Download(W(server.base() + "/f"), u"", nullptr), -1);
}

TEST_F(DownloadTest, FailedTransferKeepsTheOldFileWhole) {
  std::vector<ztest::HttpReply> replies = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'n'), false},
      ztest::HttpOk(std::string((1 << 20) + 10, 'n')),
      ztest::HttpOk("gone", 404),
      ztest::HttpRedirect("file:///etc/hostname"),
  };
  size_t current = 0;
  ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) { return replies[current]; });
  const fs::path dest = tmp() / "dl" / "file.bin";
  fs::create_directories(dest.parent_path());
  ztest::WriteFileBytes(dest, "old contents");
  for (current = 0; current < replies.size(); ++current) {
    EXPECT_EQ(Download(W(server.base() + "/f"), W(dest.string()), nullptr), -1) << current;
    EXPECT_EQ(ztest::ReadFileBytes(dest), "old contents") << current;
    EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1) << current;
  }
  EXPECT_NE(LogText().find("Http Download Failed"), std::string::npos);
  // A folder that does not exist: nothing to replace, nothing left behind.
  EXPECT_EQ(Download(W(server.base() + "/f"), W((tmp() / "none" / "f").string()), nullptr), -1);
  EXPECT_FALSE(fs::exists(tmp() / "none"));
}

}  // namespace
