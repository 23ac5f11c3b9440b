// How fast a pasted text reaches an X program: a 2,000-character text of Latin-1, Chinese,
// Cyrillic, Greek and emoji with ASCII between them, sent as one "text" request through the real
// XTest injector into a real X client (x-text-recorder) on a private Xvfb. The time counted runs
// from the request to the last character read by the client.
// - BM_PasteFirst: every paste on a fresh injector, the spare key codes empty;
// - BM_PasteAgain: the same text again on one injector within the spares' quiet time, so the
//   characters are still on the spares.
// Reports characters per second and how many distinct characters needed a spare.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/input_injection.h"
#include "platform/input_injector.h"
#include "support/child_process.h"
#include "support/utf8_text.h"
#include "support/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantorine::testing::ChildProcess;
using vantorine::testing::utf8;

constexpr std::size_t kCharacters = 2000;

// The mixed text and how many of its distinct characters the US layout does not carry.
struct MixedText {
  std::string utf8;
  std::size_t spare_bound = 0;
};

MixedText mixed_text() {
  std::u32string ascii;
  for (char32_t c = 0x20; c <= 0x7E; ++c) ascii += c;
  std::u32string latin;
  for (char32_t c = 0xA1; c <= 0xFF; ++c) latin += c;
  const std::u32string chinese =
      U"发送文字的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生"
      U"自会那后能对着事其里所去行过家十用天如然作方成者多日都三小军二无同么经法当起与好看学进种";
  const std::u32string cyrillic =
      U"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
  const std::u32string greek = U"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩαβγδεζηθικλμνξοπρστυφχψω";
  const std::u32string emoji = U"😀😂👍🎉🚀🌏🐼🍣✅❤";
  std::mt19937 random(20261213);
  std::u32string text;
  std::set<char32_t> spare_bound;
  while (text.size() < kCharacters) {
    const unsigned kind = random() % 20;
    const std::u32string& pool = kind < 8    ? ascii
                                 : kind < 11 ? latin
                                 : kind < 15 ? chinese
                                 : kind < 17 ? cyrillic
                                 : kind < 19 ? greek
                                             : emoji;
    const char32_t c = pool[random() % pool.size()];
    text += c;
    if (c > 0x7E) spare_bound.insert(c);
  }
  MixedText out;
  for (const char32_t c : text) out.utf8 += utf8(c);
  out.spare_bound = spare_bound.size();
  return out;
}

struct Desktop {
  std::unique_ptr<vantorine::testing::PrivateXDesktop> x;
  std::unique_ptr<ChildProcess> recorder;
};

Desktop& desktop() {
  static Desktop instance;
  return instance;
}

bool start_desktop() {
  Desktop& d = desktop();
  if (d.recorder) return true;
  if (!d.x) d.x = vantorine::testing::PrivateXDesktop::start();
  if (!d.x) return false;
  d.recorder = vantorine::testing::start_text_recorder();
  return d.recorder != nullptr;
}

// Sends the text and reads the client's lines until all its bytes arrived; the seconds that took,
// or a negative number when the request failed or the client fell silent.
double paste(vantorine::platform::InputInjector& injector, const std::string& text) {
  const nlohmann::json request = {{"type", "text"}, {"text", text}};
  const auto start = Clock::now();
  auto sent =
      std::async(std::launch::async, [&] { return vantorine::inject_text(request, injector); });
  std::size_t bytes = 0;
  while (bytes < text.size()) {
    const std::optional<std::string> line = desktop().recorder->read_line(10s);
    if (!line) break;
    bytes += line->substr(0, line->find(' ')).size() / 2;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!sent.get().ok() || bytes < text.size()) return -1;
  return seconds;
}

void report(benchmark::State& state, const MixedText& text, double seconds) {
  state.counters["chars_per_s"] =
      static_cast<double>(kCharacters) * static_cast<double>(state.iterations()) / seconds;
  state.counters["distinct_on_spares"] = static_cast<double>(text.spare_bound);
}

void BM_PasteFirst(benchmark::State& state) {
  if (!start_desktop()) return state.SkipWithError("Xvfb or the X client did not start");
  const MixedText text = mixed_text();
  double total = 0;
  for (auto _ : state) {
    auto injector = vantorine::platform::new_system_input_injector();
    const double seconds = paste(*injector, text.utf8);
    if (seconds < 0) return state.SkipWithError("the text did not arrive whole");
    state.SetIterationTime(seconds);
    total += seconds;
    // Dropping the injector gives the spares back (after their reuse interval): not counted.
    injector.reset();
  }
  report(state, text, total);
}

void BM_PasteAgain(benchmark::State& state) {
  if (!start_desktop()) return state.SkipWithError("Xvfb or the X client did not start");
  const MixedText text = mixed_text();
  auto injector = vantorine::platform::new_system_input_injector();
  if (paste(*injector, text.utf8) < 0) return state.SkipWithError("the text did not arrive whole");
  double total = 0;
  for (auto _ : state) {
    const double seconds = paste(*injector, text.utf8);
    if (seconds < 0) return state.SkipWithError("the text did not arrive whole");
    state.SetIterationTime(seconds);
    total += seconds;
  }
  report(state, text, total);
}

BENCHMARK(BM_PasteFirst)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteAgain)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
