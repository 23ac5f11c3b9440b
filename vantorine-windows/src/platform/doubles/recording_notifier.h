#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/notifier.h"

namespace vantorine::platform {

// A notifier that records every notice instead of showing it; the test reads `notices`.
class RecordingNotifier final : public Notifier {
 public:
  struct Notice {
    std::string caption;
    std::string text;
  };

  void notify(std::string_view caption, std::string_view text) override {
    notices.push_back({std::string(caption), std::string(text)});
  }

  std::vector<Notice> notices;
};

}  // namespace vantorine::platform
