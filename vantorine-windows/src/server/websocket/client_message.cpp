#include "server/websocket/client_message.h"

#include <array>
#include <cstddef>

#include "common/json_fields.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace vantorine {
namespace {

// Wire names in declared order: the index is the variant index of the kind.
constexpr std::array<std::string_view, 11> kWireNames = {
    "frame",   "stream", "video_ready", "ping", "control", "release",
    "pointer", "button", "scroll",      "key",  "text"};

// The fields of one message, in the object form (by name) or the array form (by
// position after the wire name). Every read takes one field; `finish` refuses
// what was left over.
class FieldSource {
 public:
  static std::optional<FieldSource> of(const JsonValue& root) {
    if (root.kind == JsonKind::Array) {
      return FieldSource(root);
    }
    Result<JsonFields> fields = JsonFields::of(root);
    if (!fields) {
      return std::nullopt;
    }
    return FieldSource(std::move(*fields));
  }

  // The "type" of the message.
  const JsonValue* type() {
    if (array_ != nullptr) {
      return array_->elements.empty() ? nullptr : &array_->elements[0];
    }
    Result<const JsonValue*> type = fields_->required("type");
    return type ? *type : nullptr;
  }

  // The next field by its name; nullptr when absent.
  const JsonValue* next(std::string_view name) {
    if (array_ != nullptr) {
      const std::size_t index = ++position_;
      return index < array_->elements.size() ? &array_->elements[index] : nullptr;
    }
    return fields_->optional(name);
  }

  bool finish() const {
    if (array_ != nullptr) {
      return array_->elements.size() <= position_ + 1;
    }
    return fields_->finish().ok();
  }

 private:
  explicit FieldSource(const JsonValue& array) : array_(&array) {}
  explicit FieldSource(JsonFields fields) : fields_(std::move(fields)) {}

  const JsonValue* array_ = nullptr;
  std::size_t position_ = 0;
  std::optional<JsonFields> fields_;
};

// Readers of one field; nullopt is a failure of the whole message.
template <typename Read>
auto required(FieldSource& source, std::string_view name, Read read) -> std::optional<
    typename json_detail::ResultValue<decltype(read(std::declval<const JsonValue&>()))>::type> {
  const JsonValue* value = source.next(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  auto result = read(*value);
  if (!result) {
    return std::nullopt;
  }
  return std::move(*result);
}

template <typename Read>
auto optional(FieldSource& source, std::string_view name, Read read) -> std::optional<std::optional<
    typename json_detail::ResultValue<decltype(read(std::declval<const JsonValue&>()))>::type>> {
  auto result = json_optional(source.next(name), read);
  if (!result) {
    return std::nullopt;
  }
  return std::move(*result);
}

Result<std::string> json_text(const JsonValue& value) {
  Result<std::string_view> text = json_string(value);
  if (!text) {
    return text.error();
  }
  return std::string(*text);
}

Result<VideoFormat> json_video_format(const JsonValue& value) {
  Result<std::string_view> text = json_string(value);
  if (!text) {
    return text.error();
  }
  std::optional<VideoFormat> format = video_format_from_text(*text);
  if (!format) {
    return make_error("unknown picture format");
  }
  return *format;
}

std::optional<ClientMessage::Kind> read_kind(std::size_t index, FieldSource& source) {
  switch (index) {
    case 0:
      return ClientMessage::Frame{};
    case 1: {
      auto format = required(source, "format", json_video_format);
      if (!format) return std::nullopt;
      return ClientMessage::Stream{*format};
    }
    case 2: {
      auto generation = required(source, "generation", json_u32);
      if (!generation) return std::nullopt;
      return ClientMessage::VideoReady{*generation};
    }
    case 3: {
      auto client_time = optional(source, "clientTime", json_u64);
      if (!client_time) return std::nullopt;
      return ClientMessage::Ping{*client_time};
    }
    case 4: {
      auto enabled = required(source, "enabled", json_bool);
      if (!enabled) return std::nullopt;
      auto request_id = optional(source, "requestId", json_u32);
      if (!request_id) return std::nullopt;
      auto generation = optional(source, "generation", json_u32);
      if (!generation) return std::nullopt;
      return ClientMessage::Control{*enabled, *request_id, *generation};
    }
    case 5:
      return ClientMessage::Release{};
    case 6: {
      auto x = required(source, "x", json_f64);
      if (!x) return std::nullopt;
      auto y = required(source, "y", json_f64);
      if (!y) return std::nullopt;
      return ClientMessage::Pointer{*x, *y};
    }
    case 7: {
      auto x = required(source, "x", json_f64);
      if (!x) return std::nullopt;
      auto y = required(source, "y", json_f64);
      if (!y) return std::nullopt;
      auto button = required(source, "button", json_u8);
      if (!button) return std::nullopt;
      auto down = required(source, "down", json_bool);
      if (!down) return std::nullopt;
      auto clicks = required(source, "clicks", json_u8);
      if (!clicks) return std::nullopt;
      return ClientMessage::Button{*x, *y, *button, *down, *clicks};
    }
    case 8: {
      auto dx = required(source, "dx", json_f64);
      if (!dx) return std::nullopt;
      auto dy = required(source, "dy", json_f64);
      if (!dy) return std::nullopt;
      return ClientMessage::Scroll{*dx, *dy};
    }
    case 9: {
      auto code = required(source, "code", json_text);
      if (!code) return std::nullopt;
      auto down = required(source, "down", json_bool);
      if (!down) return std::nullopt;
      auto repeat = required(source, "repeat", json_bool);
      if (!repeat) return std::nullopt;
      return ClientMessage::Key{std::move(*code), *down, *repeat};
    }
    case 10: {
      auto text = required(source, "text", json_text);
      if (!text) return std::nullopt;
      return ClientMessage::Text{std::move(*text)};
    }
    default:
      return std::nullopt;
  }
}

struct RequestWriter {
  JsonWriter& out;
  void operator()(const ClientMessage::Pointer& m) const {
    out.key("type").string("pointer").key("x").number(m.x).key("y").number(m.y);
  }
  void operator()(const ClientMessage::Button& m) const {
    out.key("type").string("button").key("x").number(m.x).key("y").number(m.y);
    out.key("button").unsigned_integer(m.button).key("down").boolean(m.down);
    out.key("clicks").unsigned_integer(m.clicks);
  }
  void operator()(const ClientMessage::Scroll& m) const {
    out.key("type").string("scroll").key("dx").number(m.dx).key("dy").number(m.dy);
  }
  void operator()(const ClientMessage::Key& m) const {
    out.key("type").string("key").key("code").string(m.code);
    out.key("down").boolean(m.down).key("repeat").boolean(m.repeat);
  }
  void operator()(const ClientMessage::Text& m) const {
    out.key("type").string("text").key("text").string(m.text);
  }
  template <typename Other>
  void operator()(const Other&) const {}
};

}  // namespace

std::string_view client_message_type(const ClientMessage& message) {
  return kWireNames[message.kind.index()];
}

bool is_input_message(const ClientMessage& message) {
  return message.kind.index() >= 6;
}

std::optional<ClientMessage> parse_client_message(std::string_view text) {
  Result<JsonDocument> document = JsonDocument::parse(text);
  if (!document) {
    return std::nullopt;
  }
  std::optional<FieldSource> source = FieldSource::of(document->root());
  if (!source) {
    return std::nullopt;
  }
  const JsonValue* type = source->type();
  if (type == nullptr) {
    return std::nullopt;
  }
  Result<std::string_view> name = json_string(*type);
  if (!name) {
    return std::nullopt;
  }
  std::size_t index = 0;
  while (index < kWireNames.size() && kWireNames[index] != *name) {
    ++index;
  }
  std::optional<ClientMessage::Kind> kind = read_kind(index, *source);
  if (!kind || !source->finish()) {
    return std::nullopt;
  }
  return ClientMessage{std::move(*kind)};
}

Result<std::string> client_message_to_json(const ClientMessage& message) {
  if (!is_input_message(message)) {
    return make_error("输入序列化失败");
  }
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  std::visit(RequestWriter{writer}, message.kind);
  writer.end_object();
  return text;
}

}  // namespace vantorine
