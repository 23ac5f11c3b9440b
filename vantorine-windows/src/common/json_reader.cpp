/*
 * Parses JSON text from outside the host into a JsonValue tree owned by a JsonDocument.
 * JsonDocument::parse allocates twice the text's length, copies the text into the first half and
 * hands it to JsonParser, a recursive descent that moves one cursor, pos_, through that copy.
 * Strings and member names without escapes become views into the copy; escaped ones are decoded
 * into the second half, the arena, so every view in the tree points into the document's single
 * buffer. Each object checks its names for repeats as they arrive, and every failure reports the
 * line and column at pos_. Destruction and move assignment zero the whole buffer.
 */
#include "common/json_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/secure_zero.h"
#include "common/utf8.h"

namespace vantorine {

// Recursive descent over the document's copy of the text. Decoded strings are appended to the
// arena behind the copy; a string without escapes is a view into the copy itself.
class JsonParser {
 public:
  // The arena starts right after the first size bytes, so the buffer must hold at least twice
  // size; JsonDocument::parse allocates exactly that.
  JsonParser(JsonDocument& document, std::size_t size)
      : text_(document.storage_.get(), size), arena_(document.storage_.get() + size) {}

  Status parse_document(JsonValue& root) {
    skip_blank();
    if (Status status = parse_value(root, 0); !status) return status;
    skip_blank();
    if (pos_ != text_.size()) return fail("trailing characters");
    return {};
  }

  bool found_duplicate() const { return duplicate_; }

 private:
  Error fail(std::string_view what) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return make_error(std::string(what) + " at line " + std::to_string(line) + " column " +
                      std::to_string(column));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Depth grows only on entering a container, so the root container is at depth 1. Null and false
  // keep the value's defaults (Null kind, boolean false), which holds because each value reaching
  // here is newly constructed.
  Status parse_value(JsonValue& value, std::size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case '{':
        return parse_object(value, depth + 1);
      case '[':
        return parse_array(value, depth + 1);
      case '"':
        value.kind = JsonKind::String;
        return parse_string(value.text);
      case 't':
      case 'f':
      case 'n':
        if (take_word("true")) {
          value.kind = JsonKind::Boolean;
          value.boolean = true;
          return {};
        }
        if (take_word("false")) {
          value.kind = JsonKind::Boolean;
          return {};
        }
        if (take_word("null")) return {};
        return fail("expected value");
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(value);
        return fail("expected value");
    }
  }

  // Checks the RFC 8259 number grammar and keeps the matched text unconverted: "01" and "-01" fail
  // on the second digit, and "1." or "1e+" fail for want of a digit. Callers come here only on '-'
  // or a digit, so the first peek is in range.
  Status parse_number(JsonValue& value) {
    const std::size_t begin = pos_;
    const auto digits = [&] {
      const std::size_t first = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - first;
    };
    if (peek() == '-') ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) return fail("invalid number");
    }
    value.kind = JsonKind::Number;
    value.text = text_.substr(begin, pos_ - begin);
    return {};
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // On a bad digit pos_ stays on it, so the error points at that byte; "00e9" yields 0xE9.
  Result<unsigned> read_hex4() {
    if (text_.size() - pos_ < 4) return fail("EOF while parsing a string");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[pos_]);
      if (digit < 0) return fail("invalid escape");
      code = code * 16 + static_cast<unsigned>(digit);
      ++pos_;
    }
    return code;
  }

  // No bounds check: it relies on the length rule stated on parse_string. Callers pass no
  // surrogate and nothing above 0x10FFFF; 0xE9 is written as 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
  // 0x29).
  void append_code_point(unsigned code) {
    if (code < 0x80) {
      arena_[arena_size_++] = static_cast<char>(code);
    } else if (code < 0x800) {
      arena_[arena_size_++] = static_cast<char>(0xC0 | (code >> 6));
      arena_[arena_size_++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      arena_[arena_size_++] = static_cast<char>(0xE0 | (code >> 12));
      arena_[arena_size_++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      arena_[arena_size_++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      arena_[arena_size_++] = static_cast<char>(0xF0 | (code >> 18));
      arena_[arena_size_++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      arena_[arena_size_++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      arena_[arena_size_++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Reads the string literal at pos_. Every escape is at least as long as what it decodes to
  // (\uXXXX gives at most 3 bytes, a surrogate pair 4 for 12), so the arena, as long as the
  // source, never overflows.
  Status parse_string(std::string_view& out) {
    ++pos_;  // opening quote
    const std::size_t begin = pos_;
    // Fast path: no escape, so the text is a view into the source copy.
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        out = text_.substr(begin, pos_ - begin);
        ++pos_;
        return {};
      }
      // pos_ stays on the backslash; every byte from begin up to it was already checked as text.
      if (c == '\\') break;
      if (Status status = take_text_byte(); !status) return status;
    }
    // Escapes: copy what was read so far and decode the rest into the arena.
    const std::size_t arena_begin = arena_size_;
    std::memcpy(arena_ + arena_size_, text_.data() + begin, pos_ - begin);
    arena_size_ += pos_ - begin;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        // The arena lies in the document's heap buffer, which a move of the document hands over
        // intact, so this view outlives the parser.
        out = std::string_view(arena_ + arena_begin, arena_size_ - arena_begin);
        return {};
      }
      if (c != '\\') {
        const std::size_t from = pos_;
        if (Status status = take_text_byte(); !status) return status;
        std::memcpy(arena_ + arena_size_, text_.data() + from, pos_ - from);
        arena_size_ += pos_ - from;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char code = peek();
      ++pos_;
      switch (code) {
        case '"':
          arena_[arena_size_++] = '"';
          break;
        case '\\':
          arena_[arena_size_++] = '\\';
          break;
        case '/':
          arena_[arena_size_++] = '/';
          break;
        case 'b':
          arena_[arena_size_++] = '\b';
          break;
        case 'f':
          arena_[arena_size_++] = '\f';
          break;
        case 'n':
          arena_[arena_size_++] = '\n';
          break;
        case 'r':
          arena_[arena_size_++] = '\r';
          break;
        case 't':
          arena_[arena_size_++] = '\t';
          break;
        case 'u': {
          Result<unsigned> first = read_hex4();
          if (!first) return first.error();
          unsigned point = *first;
          // A trailing surrogate is accepted only as the second half consumed by the branch below.
          if (point >= 0xDC00 && point <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          if (point >= 0xD800 && point <= 0xDBFF) {
            if (!take_word("\\u")) return fail("lone leading surrogate in hex escape");
            Result<unsigned> second = read_hex4();
            if (!second) return second.error();
            if (*second < 0xDC00 || *second > 0xDFFF) {
              return fail("lone leading surrogate in hex escape");
            }
            point = 0x10000 + ((point - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_code_point(point);
          break;
        }
        default:
          // Steps back so the error points at the unknown escape letter.
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  // One character of string text (not a quote or backslash): a visible byte or a whole UTF-8
  // sequence.
  Status take_text_byte() {
    const auto c = static_cast<unsigned char>(peek());
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c < 0x80) {
      ++pos_;
      return {};
    }
    // A lead byte of 0x80 or more takes the whole sequence length utf8_sequence_length reports;
    // zero means it is refused.
    const std::size_t length = utf8_sequence_length(text_.substr(pos_));
    if (length == 0) return fail("invalid UTF-8 in string");
    pos_ += length;
    return {};
  }

  Status parse_array(JsonValue& value, std::size_t depth) {
    // Checked before anything is consumed: with kMaxDepth 128, 128 nested containers parse and the
    // 129th fails at its bracket.
    if (depth > JsonDocument::kMaxDepth) return fail("recursion limit exceeded");
    value.kind = JsonKind::Array;
    ++pos_;
    skip_blank();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      JsonValue& element = value.elements.emplace_back();
      skip_blank();
      if (Status status = parse_value(element, depth); !status) return status;
      skip_blank();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++pos_;
      skip_blank();
      // "[1,]" fails here, at the closing bracket.
      if (!at_end() && peek() == ']') return fail("trailing comma");
    }
  }

  Status parse_object(JsonValue& value, std::size_t depth) {
    if (depth > JsonDocument::kMaxDepth) return fail("recursion limit exceeded");
    value.kind = JsonKind::Object;
    names_for_ = nullptr;  // the cache may describe an object whose storage has moved
    ++pos_;
    skip_blank();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      const std::size_t name_pos = pos_;
      // Added before its name is read, so is_duplicate finds the new name as members.back().
      JsonMember& member = value.members.emplace_back();
      if (Status status = parse_string(member.name); !status) return status;
      if (is_duplicate(value.members)) {
        pos_ = name_pos;
        duplicate_ = true;
        return fail("duplicate field `" + std::string(member.name) + "`");
      }
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_blank();
      if (Status status = parse_value(member.value, depth); !status) return status;
      skip_blank();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_blank();
      if (!at_end() && peek() == '}') return fail("trailing comma");
    }
  }

  // Whether the last member's name occurs earlier in the object. Objects are small in every
  // message the host reads; a large one (a hostile 2 MiB login body holds some 200,000 members)
  // is checked through a hash set of the names, so the check stays linear overall.
  bool is_duplicate(const std::vector<JsonMember>& members) {
    const std::string_view last = members.back().name;
    // Up to 32 members the new name is compared with each earlier one, at most 31 comparisons.
    constexpr std::size_t kPairwise = 32;
    if (members.size() <= kPairwise) {
      for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        if (members[i].name == last) return true;
      }
      return false;
    }
    // A different vector, or a cache parse_object cleared on entering any object, nested ones
    // included, rebuilds the set from every name but the last; the 33rd member builds it from the
    // 32 before it, and each later member costs one insert.
    if (&members != names_for_) {
      names_for_ = &members;
      names_.clear();
      for (std::size_t i = 0; i + 1 < members.size(); ++i) names_.insert(members[i].name);
    }
    return !names_.insert(last).second;
  }

  std::string_view text_;
  char* arena_;
  std::size_t arena_size_ = 0;
  std::size_t pos_ = 0;
  bool duplicate_ = false;
  const std::vector<JsonMember>* names_for_ = nullptr;
  std::unordered_set<std::string_view> names_;
};

Result<JsonDocument> JsonDocument::parse(std::string_view text, bool* duplicate_name) {
  JsonDocument document;
  document.storage_size_ = text.size() * 2;
  document.storage_ =
      std::make_unique<char[]>(document.storage_size_ == 0 ? 1 : document.storage_size_);
  if (!text.empty()) std::memcpy(document.storage_.get(), text.data(), text.size());
  JsonParser parser(document, text.size());
  Status status = parser.parse_document(document.root_);
  if (duplicate_name != nullptr) *duplicate_name = parser.found_duplicate();
  // The local document is destroyed here, and its destructor zeroes the copied text.
  if (!status) return status.error();
  // The defaulted move hands the heap buffer over, so the tree's views stay valid, and leaves this
  // document's storage_ empty, so its destructor zeroes nothing.
  return document;
}

// The old buffer is zeroed before the unique_ptr assignment frees it; other keeps its
// storage_size_, but with storage_ empty its wipe does nothing.
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    wipe();
    storage_ = std::move(other.storage_);
    storage_size_ = other.storage_size_;
    root_ = std::move(other.root_);
  }
  return *this;
}

JsonDocument::~JsonDocument() {
  wipe();
}

void JsonDocument::wipe() {
  if (storage_) secure_zero(storage_.get(), storage_size_);
}

// Numbers show their source text; a string's content is never included.
std::string describe_json_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case JsonKind::Number:
      return "number `" + std::string(value.text) + "`";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "a sequence";
    case JsonKind::Object:
      return "a map";
  }
  return "a value";
}

}  // namespace vantorine
