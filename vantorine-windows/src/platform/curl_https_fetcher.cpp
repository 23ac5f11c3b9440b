#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/https_fetch.h"

namespace vantorine::platform {
namespace {

// A read hands the caller at most this much; the transfer pauses while that much waits.
constexpr std::size_t kBodyHold = 65'536;
constexpr const char* kStopped = "the transfer was stopped";

std::string_view trim_header_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One request on one easy handle, driven through a multi handle so that the caller pulls the
// body at its own pace: the write callback pauses the transfer while a full read's worth waits.
class CurlTransfer final : public HttpsResponse {
 public:
  CurlTransfer() = default;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  ~CurlTransfer() override {
    // First, so that no stop from another thread wakes a multi handle that is going away (the
    // callback's destruction waits for one that is running).
    on_stop_.reset();
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (request_headers_ != nullptr) curl_slist_free_all(request_headers_);
  }

  Status start(const HttpsRequest& request, std::span<const unsigned char> roots) {
    stop_ = request.stop;
    if (stop_.stop_requested()) return make_error(kStopped);
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return make_error("libcurl could not start");
    // A stop wakes the wait for the socket at once (curl_multi_wakeup may be called from any
    // thread); the next round of the transfer then ends it.
    on_stop_.emplace(stop_, [multi = multi_] { curl_multi_wakeup(multi); });
    for (const HttpsHeader& header : request.headers) {
      const std::string line = header.name + ": " + header.value;
      curl_slist* grown = curl_slist_append(request_headers_, line.c_str());
      if (grown == nullptr) return make_error("libcurl could not start");
      request_headers_ = grown;
    }
    // The roots outlive every transfer, so libcurl reads them in place.
    curl_blob blob{const_cast<unsigned char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    CURLcode set = CURLE_OK;
    const auto option = [&](CURLoption name, auto value) {
      if (set == CURLE_OK) set = curl_easy_setopt(easy_, name, value);
    };
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_HTTPGET, 1L);
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the built-in roots: no CA file, no CA folder, so the system store is never read.
    // A TLS back end that has no CA folders at all (Windows' Schannel) refuses the CA folder
    // option as not built in: it reads none either. With the roots given as a blob, Schannel
    // verifies the chain against those roots alone, not against the Windows store.
    option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    if (set == CURLE_OK) {
      const CURLcode folder = curl_easy_setopt(easy_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      if (folder != CURLE_NOT_BUILT_IN) set = folder;
    }
    option(CURLOPT_CAINFO_BLOB, &blob);
    // No revocation look-ups, on any back end: the built-in roots are the whole trust decision
    // (OpenSSL here makes none; Schannel would otherwise fetch revocation lists from the
    // addresses in the certificates and fail when a private or offline chain names none).
    option(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
    option(CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
    // The 30 s read and write limit: less than one byte per second for 30 s ends the transfer.
    // libcurl does not count the time the transfer is paused for a slow reader.
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, 30L);
    // The request's deadline for the whole transfer (0: none). A server that trickles a byte a
    // second passes the limit above for ever; this one ends it.
    deadline_ = request.deadline;
    started_ = std::chrono::steady_clock::now();
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(deadline_.count()));
    // No CURLOPT_ACCEPT_ENCODING and no content decoding: the body is handed over as it was
    // sent (the caller asks for "identity" itself).
    option(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    option(CURLOPT_HTTPHEADER, request_headers_);
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_ERRORBUFFER, error_buffer_);
    option(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    option(CURLOPT_HEADERDATA, this);
    option(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    option(CURLOPT_WRITEDATA, this);
    // The progress callback ends a stopped transfer inside libcurl's own work too (name
    // resolution, connecting, the TLS handshake).
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress);
    option(CURLOPT_XFERINFODATA, this);
    // A transfer ended while the name is still being resolved must not wait for the resolver
    // (up to the system's whole DNS time-out): its helper thread is left to end by itself.
    option(CURLOPT_QUICK_EXIT, 1L);
    // Proxies: none is set here, so libcurl takes them only from the user's environment
    // (https_proxy, all_proxy, no_proxy), as every command-line tool does.
    if (set != CURLE_OK) return make_error(curl_easy_strerror(set));
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      return make_error("libcurl could not start");
    while (!headers_done_ && !finished_) {
      if (Status driven = drive([this] { return headers_done_; }); !driven) return driven;
    }
    if (finished_ && result_ != CURLE_OK) return make_error(failure_text());
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    return {};
  }

  int status() const override { return status_; }
  const std::vector<HttpsHeader>& headers() const override { return headers_; }

  Result<std::size_t> read_body(std::span<std::uint8_t> into) override {
    if (into.empty()) return std::size_t{0};
    for (;;) {
      if (held_offset_ < held_.size()) {
        const std::size_t count = std::min(into.size(), held_.size() - held_offset_);
        std::memcpy(into.data(), held_.data() + held_offset_, count);
        held_offset_ += count;
        if (held_offset_ == held_.size()) {
          held_.clear();
          held_offset_ = 0;
        }
        return count;
      }
      if (finished_) {
        if (result_ != CURLE_OK) return make_error(failure_text());
        return std::size_t{0};
      }
      if (paused_) {
        paused_ = false;
        // May deliver the held-back bytes at once, through on_body.
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      const auto readable = [this] { return held_offset_ < held_.size() || paused_; };
      if (Status driven = drive(readable); !driven) return driven.error();
    }
  }

 private:
  // One round of the transfer: let libcurl work and note the end; unless that brought what the
  // caller waits for, wait up to a second for the socket (libcurl's own time-outs decide when
  // to give up).
  template <typename Satisfied>
  Status drive(Satisfied satisfied) {
    if (stop_.stop_requested()) return make_error(kStopped);
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      return make_error(curl_multi_strerror(code));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    if (finished_ || satisfied()) return {};
    if (CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
      return make_error(curl_multi_strerror(code));
    }
    return {};
  }

  std::string failure_text() const {
    if (result_ == CURLE_OPERATION_TIMEDOUT && deadline_.count() > 0 &&
        std::chrono::steady_clock::now() - started_ >= deadline_) {
      return "the whole transfer took longer than its deadline of " + deadline_text();
    }
    std::string text = curl_easy_strerror(result_);
    if (error_buffer_[0] != '\0') text += std::string(": ") + error_buffer_;
    return text;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim 1xx one): its headers replace any earlier ones.
      self->headers_.clear();
      return length;
    }
    if (trim_header_blanks(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) self->headers_done_ = true;
      return length;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->headers_.push_back({std::string(trim_header_blanks(line.substr(0, colon))),
                                std::string(trim_header_blanks(line.substr(colon + 1)))});
    }
    return length;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CurlTransfer*>(self_ptr)->stop_.stop_requested() ? 1 : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlTransfer*>(self_ptr);
    if (self->held_.size() - self->held_offset_ >= kBodyHold) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->headers_done_ = true;
    self->held_.append(data, size * count);
    return size * count;
  }

  // "60 s", or "1500 ms" for a deadline that is no whole number of seconds.
  std::string deadline_text() const {
    if (deadline_.count() % 1000 == 0) return std::to_string(deadline_.count() / 1000) + " s";
    return std::to_string(deadline_.count()) + " ms";
  }

  std::chrono::milliseconds deadline_{0};
  std::chrono::steady_clock::time_point started_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  int status_ = 0;
  std::vector<HttpsHeader> headers_;
  bool headers_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  std::string held_;
  std::size_t held_offset_ = 0;
  std::stop_token stop_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

class CurlHttpsFetcher final : public HttpsFetcher {
 public:
  explicit CurlHttpsFetcher(std::span<const unsigned char> roots) : roots_(roots) {
    // Thread-safe in this libcurl; done once per process before the first handle.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<std::unique_ptr<HttpsResponse>> get(const HttpsRequest& request) override {
    auto transfer = std::make_unique<CurlTransfer>();
    if (Status started = transfer->start(request, roots_); !started) return started.error();
    return std::unique_ptr<HttpsResponse>(std::move(transfer));
  }

 private:
  std::span<const unsigned char> roots_;
};

}  // namespace

std::unique_ptr<HttpsFetcher> new_https_fetcher(std::span<const unsigned char> root_certificates) {
  return std::make_unique<CurlHttpsFetcher>(root_certificates);
}

}  // namespace vantorine::platform
