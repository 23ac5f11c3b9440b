// Every character that the cards draw from their own fixed texts has its glyph in the window's
// fonts: the fonts are built from window_texts() plus the common range at the body size only,
// so a card text missing from that list would show boxes at the other sizes. The cards are
// drawn in every state they know, with ASCII-only values from the doubles, and every non-ASCII
// character drawn must occur in the list.
#include <gtest/gtest.h>

#include <set>

#include "cards/main_column.h"
#include "fonts/window_texts.h"
#include "platform/doubles/fake_clock.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

// The code points of a UTF-8 text above ASCII.
std::set<char32_t> wide_characters(std::string_view text) {
  std::set<char32_t> found;
  for (std::size_t n = 0; n < text.size();) {
    const auto lead = static_cast<unsigned char>(text[n]);
    int length = 1;
    char32_t point = lead;
    if (lead >= 0xF0) {
      length = 4;
      point = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      length = 2;
      point = lead & 0x1FU;
    }
    for (int k = 1; k < length && n + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[n + k]) & 0x3FU);
    }
    if (point >= 0x80) found.insert(point);
    n += static_cast<std::size_t>(length);
  }
  return found;
}

class CardGlyphsTest : public ::testing::Test {
 protected:
  CardGlyphsTest() {
    auto sharing = std::make_unique<testing::ScriptedSharing>(log_);
    sharing_ = sharing.get();
    window_.sharing = std::move(sharing);
    auto updates = std::make_unique<testing::ScriptedUpdates>();
    updates_ = updates.get();
    window_.updater = std::move(updates);
    window_.edited_options.password = "hunter22";
    for (const auto text : window_texts()) {
      const auto characters = wide_characters(text);
      known_.insert(characters.begin(), characters.end());
    }
  }

  // Draws one frame with the picture settings open and these clicks, and notes its texts.
  void frame(std::initializer_list<std::string> clicks = {}) {
    testing::RecordingUi ui;
    ui.open_header("picture-settings");
    for (const auto& id : clicks) ui.click(id);
    draw_main_column(window_, ui, services_);
    for (const auto& item : ui.items) {
      for (const char32_t c : wide_characters(item.text)) {
        if (!known_.count(c)) missing_.insert(item.id + ": " + item.text);
      }
    }
  }

  std::vector<std::string> log_;
  testing::ScriptedSharing* sharing_ = nullptr;
  testing::ScriptedUpdates* updates_ = nullptr;
  MainWindow window_;
  testing::RecordingCommands commands_;
  testing::RecordingClipboard clipboard_;
  vantorine::platform::FakeClock clock_;
  FrameServices services_{commands_, clipboard_, clock_};
  std::set<char32_t> known_;
  std::set<std::string> missing_;
};

TEST_F(CardGlyphsTest, EveryCardTextIsInTheFontList) {
  // Stopped: the editable views, each notice of the password buttons.
  frame({"copy-password"});
  frame({"regenerate-password"});
  sharing_->password_failure = "no entropy";
  frame({"regenerate-password"});
  clipboard_.failure = "no owner";
  frame({"copy-password"});
  frame();
  clipboard_.failure.reset();

  // Every update state, and a refused install.
  updates_->status.last_error = "last install failed";
  const UpdateState states[] = {
      UpdateChecking{},
      UpdateUpToDate{},
      UpdateAvailable{3145728, "0.2.0", "notes"},
      UpdateDownloading{std::nullopt, "0.2.0", 1536},
      UpdateDownloading{2048, "0.2.0", 1024},
      UpdateInstalling{"0.2.0"},
      UpdateFailed{"HTTP 404"},
  };
  for (const auto& state : states) {
    updates_->status.state = state;
    frame();
  }
  updates_->status.state = UpdateAvailable{3145728, "0.2.0", "notes"};
  frame({"install-update"});
  frame();

  // Started from the hero button: the locked views, the waiting notice; then every viewer line,
  // the capture lines, the addresses, the device code and its copy.
  frame({"share-button"});
  sharing_->status.p2p = true;
  sharing_->status.capture = CaptureReady{1920, 1080, 30};
  window_.status = sharing_->status;
  frame();
  sharing_->status.device_code = "482913";
  sharing_->status.p2p_url = "https://relay.example/482913";
  sharing_->status.lan_urls = {"http://192.168.1.20:8787"};
  sharing_->status.viewer_connected = true;
  window_.status = sharing_->status;
  frame({"copy-device-code", "show-current-password"});
  frame({"copy-current-password"});
  window_.status.remote_control = true;
  window_.status.capture = CaptureFailed{"no screen"};
  window_.status.error = "failure";
  frame();
  // Stopped from the hero button.
  frame({"share-button"});
  frame();

  EXPECT_TRUE(missing_.empty()) << [&] {
    std::string all;
    for (const auto& text : missing_) all += text + "\n";
    return all;
  }();
}

}  // namespace
}  // namespace corvane
