/*
 * Checks interface names and builds them from a format. The expanded name is checked, not the
 * format, and `*name` is written only on success.
 */
#include "platform/tap/interface_name.h"

namespace kd5510::tap {

bool IsValidInterfaceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and count as a blank without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte == 0x7F || c == '/' || c == ':' || c == '%') return false;
  }
  return true;
}

bool FormatInterfaceName(const std::string& format, unsigned index, std::string* name,
                         std::string* error) {
  std::string result;
  unsigned placeholders = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      result += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == 'u') {
      result += std::to_string(index);
      ++placeholders;
      ++i;
      continue;
    }
    *error = "'" + format + "' holds a '%' other than the one %u";
    return false;
  }
  if (placeholders != 1) {
    *error = "'" + format + "' must hold exactly one %u (the chip index)";
    return false;
  }
  // The index's digits count towards the length: 13 bytes before %u fit with index 99 but not with
  // 100.
  if (!IsValidInterfaceName(result)) {
    *error = "'" + format + "' gives '" + result +
             "', not an interface name (1 to 15 bytes, no blank, '/' or ':')";
    return false;
  }
  *name = result;
  return true;
}

}  // namespace kd5510::tap
