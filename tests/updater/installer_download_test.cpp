/*
 * Tests download_installer, which fetches the installer through an HTTPS fetcher into a ".part"
 * file and reports each kind of failure with its own text, and installer_deadline, which sizes the
 * deadline for the whole transfer. The Content-Length header is checked against the manifest size
 * before any file is made. The body is then written out, a body longer or shorter than the
 * manifest size is refused, and the SHA-256 is checked last. Progress goes into a
 * SharedUpdateState. A ScriptedHttpsFetcher answers each URL with a set status, headers and body,
 * or with a failure part way through, and a stepping clock makes the timing of progress reports
 * exact.
 */
#include "updater/installer_download.h"

#include <gtest/gtest.h>

#include "platform/doubles/fake_clock.h"
#include "platform/doubles/scripted_https_fetcher.h"
#include "update_test_server.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using vantorine::platform::HttpsHeader;
using vantorine::platform::ScriptedHttpsFetcher;
namespace fs = std::filesystem;

// sha256("abc")
constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A clock that moves 100 ms every time it is read, so that progress falls due every other read.
class SteppingClock final : public vantorine::platform::Clock {
 public:
  // Advances before reading, so the reads give 100, 200, 300 ms after the start, and so on. A
  // check for "more than 150 ms since the last post" therefore passes on every other read.
  vantorine::platform::MonoTime now() const override {
    inner_.advance(100ms);
    return inner_.now();
  }
  std::int64_t unix_millis() const override { return inner_.unix_millis(); }

 private:
  // Mutable so that the const now() can still move it.
  mutable vantorine::platform::FakeClock inner_;
};

// Each case builds its own fixture, so the part file, the fetcher script and the shared state
// never carry over from one case to the next.
struct DownloadFixture {
  testing::TempFolder folder;
  ScriptedHttpsFetcher https;
  SteppingClock clock;
  // No notice from a previous installation.
  SharedUpdateState state{std::nullopt};
  // Manifest size 3 and the digest of "abc", so a body of exactly "abc" is the only one that
  // passes every check. The URL is filled in by the constructor.
  AvailableUpdate update{"0.1.4", "v0.1.4", "", "", kAbcDigest, 3};
  // Initialised after folder, because members are built in declaration order, so folder.path()
  // already exists here.
  fs::path part = folder.path() / "installer.exe.part";

  DownloadFixture() { update.url = "https://" + std::string(update_host()) + "/i.exe"; }
  // The reply is {status, headers, body} and may add a failure text and the number of bytes
  // delivered before that failure.
  vantorine::Status download(ScriptedHttpsFetcher::Reply reply) {
    https.respond(update.url, std::move(reply));
    return download_installer(https, clock, state, update, part);
  }
};

// Plain decimal is accepted, with an optional leading '+' and leading zeros. 18446744073709551615
// is the largest 64-bit value, so it parses but does not match 3 ("mismatch"). One more than that
// overflows and is refused as invalid, along with signs other than '+', a trailing space, an empty
// value, a lone '+' and hex.
TEST(DownloadInstaller, ChecksTheContentLengthBeforeCreatingTheFile) {
  struct Case {
    const char* length;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"3", nullptr},
      {"+3", nullptr},
      {"0003", nullptr},
      {"4", "服务器安装包大小与清单不一致"},
      {"2", "服务器安装包大小与清单不一致"},
      {"18446744073709551615", "服务器安装包大小与清单不一致"},
      {"18446744073709551616", "服务器安装包大小无效"},
      {"-3", "服务器安装包大小无效"},
      {"3 ", "服务器安装包大小无效"},
      {"", "服务器安装包大小无效"},
      {"+", "服务器安装包大小无效"},
      {"0x3", "服务器安装包大小无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    DownloadFixture fixture;
    vantorine::Status done = fixture.download({200, {{"content-length", c.length}}, "abc"});
    if (c.refusal == nullptr) {
      EXPECT_TRUE(done.ok()) << done.error_text();
    } else {
      EXPECT_EQ(done.error_text(), c.refusal);
      // A refused length never gets as far as creating the part file.
      EXPECT_FALSE(fs::exists(fixture.part));
    }
  }
}

TEST(DownloadInstaller, ASuccessfulDownloadEndsWithTheFullCountShown) {
  DownloadFixture fixture;
  // The same digest in capitals passes, so the digest comparison ignores case.
  fixture.update.sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  ASSERT_TRUE(fixture.download({200, {}, "abc"}).ok());
  EXPECT_EQ(testing::read_file(fixture.part), "abc");
  const UpdateStatus status = fixture.state.status();
  const auto& downloading = std::get<UpdateDownloading>(status.state);
  EXPECT_EQ(downloading.total, std::optional<std::uint64_t>(3));
  EXPECT_EQ(downloading.version, "v0.1.4");
  // On success the final post shows downloaded equal to total, even if the timing rule would have
  // skipped it.
  EXPECT_EQ(downloading.downloaded, 3u);
}

TEST(DownloadInstaller, ProgressIsPostedOnlyAfterMoreThan150Ms) {
  // Reads of 64 KiB with the clock moving 100 ms per look: progress after the second read.
  DownloadFixture fixture;
  const std::string body(3 * 65'536, 'x');
  fixture.update.bytes = body.size();
  // A digest that cannot match makes the download fail after the whole body is read, so no final
  // full-count post hides the last timed one. With three 64 KiB reads, the post at 200 ms (131072
  // bytes) stands, and the third read comes only 100 ms later.
  fixture.update.sha256 = std::string(64, '0');
  EXPECT_EQ(fixture.download({200, {}, body}).error_text(), "安装包 SHA-256 校验失败，已拒绝安装");
  const UpdateStatus status = fixture.state.status();
  EXPECT_EQ(std::get<UpdateDownloading>(status.state).downloaded, 2u * 65'536);
}

TEST(DownloadInstaller, EachBrokenDownloadHasItsText) {
  {
    DownloadFixture fixture;
    // The connection drops after 1 byte. The error text carries the fetcher's message, and the
    // byte already written stays in the part file.
    EXPECT_EQ(fixture.download({200, {}, "abc", "Connection reset by peer", 1}).error_text(),
              "下载安装包时网络中断: Connection reset by peer");
    EXPECT_EQ(testing::read_file(fixture.part), "a");  // the partial file stays
  }
  {
    DownloadFixture fixture;
    EXPECT_EQ(fixture.download({200, {}, "abcd"}).error_text(), "安装包超出清单大小，已中止下载");
  }
  {
    DownloadFixture fixture;
    EXPECT_EQ(fixture.download({200, {}, "ab"}).error_text(), "安装包下载不完整，大小校验失败");
  }
  {
    DownloadFixture fixture;
    // The part file is created exclusively, so one left over gives os error 17 and keeps its
    // content.
    testing::write_file(fixture.part, "left over");
    EXPECT_EQ(fixture.download({200, {}, "abc"}).error_text(),
              "创建临时安装包失败: File exists (os error 17)");
    EXPECT_EQ(testing::read_file(fixture.part), "left over");
  }
  {
    DownloadFixture fixture;
    // A refused request never creates the part file, and its text is prefixed the same way.
    fixture.https.refuse(fixture.update.url, "Could not resolve host: x");
    EXPECT_EQ(download_installer(fixture.https, fixture.clock, fixture.state, fixture.update,
                                 fixture.part)
                  .error_text(),
              "请求更新服务器失败: Could not resolve host: x");
  }
}

// A download has a deadline for the whole transfer that grows with the installer: a minute plus
// the size at 32 KiB/s. The client is asked for the address as the check read it.
TEST(DownloadInstaller, TheWholeDownloadHasADeadlineProportionalToItsSize) {
  struct Case {
    std::uint64_t bytes;
    std::chrono::milliseconds deadline;
  };
  // deadline = 60 s + bytes / 32768 s, counted in milliseconds and rounded down. 1 byte adds 0.03
  // ms, which rounds to 0. 32768 bytes add exactly 1000 ms. 100,000,000 bytes add 3051.757… s,
  // which is 3,051,757 ms. 2^31 bytes add 65,536 s.
  const Case cases[] = {
      {1, 60'000ms},
      {32 * 1024, 61'000ms},
      {100'000'000, 60'000ms + 3'051'757ms},
      {2'147'483'648, 60'000ms + 65'536'000ms},
  };
  for (const Case& c : cases) EXPECT_EQ(installer_deadline(c.bytes), c.deadline) << c.bytes;

  DownloadFixture fixture;
  const std::string checked = fixture.update.url;
  // update.url now uses backslashes. The one request still goes to the forward-slash spelling, so
  // the fetcher is not handed update.url as written.
  fixture.update.url = "https:\\\\" + std::string(update_host()) + "\\i.exe";
  fixture.https.respond(checked, {200, {}, "abc"});
  ASSERT_TRUE(download_installer(fixture.https, fixture.clock, fixture.state, fixture.update,
                                 fixture.part));
  ASSERT_EQ(fixture.https.requests().size(), 1u);
  EXPECT_EQ(fixture.https.requests()[0].url, checked);
  // The deadline for 3 bytes, which is 60,000 ms.
  EXPECT_EQ(fixture.https.requests()[0].deadline, installer_deadline(3));
}

}  // namespace
}  // namespace corvane
