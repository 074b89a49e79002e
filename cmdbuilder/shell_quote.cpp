#include "cmdbuilder/shell_quote.h"

namespace {

bool IsBareByte(unsigned char c, int shell) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '+': case ',': case '-': case '.': case '/': case ':': case '=': case '_':
      return true;
    case '@':
      return shell != kShellPowerShell;
    case '\\':
      return shell != kShellBash;
    default:
      return false;
  }
}

bool IsBare(const std::string& value, int shell) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (!IsBareByte(c, shell)) return false;
  }
  // PowerShell reads a bare word that starts with "-" as a parameter name and
  // splits it at "." or ",", so such a word must be quoted to arrive whole.
  if (shell == kShellPowerShell && value[0] == '-' &&
      value.find_first_of(".,") != std::string::npos) {
    return false;
  }
  return true;
}

size_t TrailingBackslashes(const std::string& value) {
  const size_t last = value.find_last_not_of('\\');
  return last == std::string::npos ? value.size() : value.size() - 1 - last;
}

bool HasLineBreakOrDoubleQuote(const std::string& value) {
  return value.find_first_of("\"\n\r") != std::string::npos;
}

// The typographic single quotes U+2018 to U+201B: E2 80 98..9B in UTF-8.
bool IsTypographicQuoteAt(const std::string& value, size_t i) {
  return i + 2 < value.size() && static_cast<unsigned char>(value[i]) == 0xE2 &&
         static_cast<unsigned char>(value[i + 1]) == 0x80 &&
         static_cast<unsigned char>(value[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(value[i + 2]) <= 0x9B;
}

}  // namespace

bool HoldsNulByte(const std::string& value) { return value.find('\0') != std::string::npos; }

int QuoteShellArgument(const std::string& value, int shell, std::string& out) {
  out.clear();
  if (shell < kShellBash || shell > kShellCmd) return -1;
  // A program's arguments end at their first zero byte: no quoting passes one.
  if (HoldsNulByte(value)) return -1;
  if (IsBare(value, shell)) {
    out = value;
    return 0;
  }
  if (shell == kShellBash) {
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    out += '\'';
    return 0;
  }
  if (shell == kShellCmd) {
    if (HasLineBreakOrDoubleQuote(value)) return -1;
    out += '"';
    for (char c : value) {
      if (c == '%') {
        out += "%%";
      } else {
        out += c;
      }
    }
    // The program's own argument parser reads 2n backslashes before a quote
    // as n backslashes and the quote as the closing one: every trailing
    // backslash is written twice.
    out.append(TrailingBackslashes(value), '\\');
    out += '"';
    return 0;
  }
  // PowerShell.
  if (value.empty() || HasLineBreakOrDoubleQuote(value) || value.back() == '\\') return -1;
  out += '\'';
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\'') {
      out += "''";
    } else if (IsTypographicQuoteAt(value, i)) {
      out.append(value, i, 3);
      out.append(value, i, 3);
      i += 2;
    } else {
      out += value[i];
    }
  }
  out += '\'';
  return 0;
}
