/*
 * Turns a child's program and arguments into UTF-16 and joins them into one command line.
 * `wide_from_utf8` refuses text that is not valid UTF-8 rather than replacing bytes.
 * `command_line` quotes each part through `quoted_argument`, so the C runtime's parser splits the
 * line back into the same arguments.
 */
#include "platform/windows/system/windows_child_process_support.h"

#include "common/utf8.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform::windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  return utf8_to_wide(text);
}

std::wstring quoted_argument(std::wstring_view argument) {
  // An empty argument is still quoted, as `""`, so it is not dropped from the line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: there each stands for half of itself.
    if (c == L'"') {
      // Example: `a\"b` becomes `a\\\"b` inside the quotes, three backslashes and then the quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes are doubled so the closing quote is not escaped: `a b\` becomes `"a
  // b\\"`.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::wstring>& parts) {
  std::wstring line;
  for (const std::wstring& part : parts) {
    if (!line.empty()) line.push_back(L' ');
    line += quoted_argument(part);
  }
  return line;
}

}  // namespace vantorine::platform::windows
