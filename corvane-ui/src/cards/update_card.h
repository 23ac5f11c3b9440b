#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/update_service.h"
#include "drawing/colour.h"
#include "drawing/ui.h"

namespace corvane {

// "512 B" below 1 KiB, else one decimal in KB, MB or GB ("1.5 KB", "3.0 MB"); sizes of
// 1024 GB and more stay in GB ("2048.0 GB").
std::string format_byte_size(std::uint64_t bytes);

// What a button of the update card asks of the update service.
enum class UpdateAction : std::uint8_t {
  Check,    // "再次检查" and "重试检查": request_update_check
  Install,  // "一键下载并升级": request_install_update
};

// The items of the update card below its heading, in drawing order.
struct UpdateText {
  std::string_view id;
  std::string text;
  Colour colour;
  bool strong = false;
  bool operator==(const UpdateText&) const = default;
};
struct UpdateGap {
  float points = 0.0F;
  bool operator==(const UpdateGap&) const = default;
};
struct UpdateProgress {
  float fraction = 0.0F;  // 0..1
  std::string label;      // empty: none
  bool animated = false;
  bool operator==(const UpdateProgress&) const = default;
};
struct UpdateButton {
  std::string_view id;
  std::string_view text;
  UpdateAction action;
  bool operator==(const UpdateButton&) const = default;
};
using UpdateCardItem = std::variant<UpdateText, UpdateGap, UpdateProgress, UpdateButton>;

// The card's items for one update status (any state but Idle) while sharing runs or not: the
// current version, a failed last installation, then the state's own lines.
std::vector<UpdateCardItem> update_card_items(const UpdateStatus& status, bool running);

// The update card, in its card frame. A failed start of the installation is reported in
// `notice` ("启动更新失败: …"); everything else shows in the service's next states.
void draw_update_card(Ui& ui, const UpdateStatus& status, bool running, std::string& notice,
                      UpdateService& updater);

}  // namespace corvane
