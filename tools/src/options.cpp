/*
 * Reads "--name value" pairs and lone flags into a map, and parses the sizes and lists such values
 * hold. Parsing stops at the first bad word, so ok() should be checked before the values are used.
 */
#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kstool {

Options::Options(int argc, char** argv, const std::vector<std::string>& flags) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The length test refuses a bare "--", which has no name.
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      error_ = "unexpected argument " + a;
      return;
    }
    const std::string name = a.substr(2);
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      values_[name] = "";
    } else if (i + 1 < argc) {
      // The next word is taken as it is, even if it starts with "--". A repeated name keeps its
      // last value.
      values_[name] = argv[++i];
    } else {
      error_ = a + " needs a value";
      return;
    }
  }
}

std::string Options::get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::vector<std::string> Options::unknown(const std::vector<std::string>& known) const {
  std::vector<std::string> out;
  for (const auto& kv : values_)
    if (std::find(known.begin(), known.end(), kv.first) == known.end()) out.push_back(kv.first);
  return out;
}

bool parseSize(const std::string& text, int& width, int& height) {
  char x = 0, extra = 0;
  // The fourth conversion succeeds only if text follows the height: "640x480" gives 3, "640x480p"
  // gives 4 and is refused.
  return std::sscanf(text.c_str(), "%d%c%d%c", &width, &x, &height, &extra) == 3 && x == 'x' && width > 0 &&
         height > 0;
}

bool parseInts(const std::string& text, std::vector<long long>& out) {
  out.clear();
  for (const std::string& w : splitList(text)) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(w.c_str(), &end, 10);
    // Catches the gap in "1,,2", trailing text as in "12a", and numbers out of range, which
    // strtoll reports only through errno.
    if (w.empty() || *end || errno) return false;
    out.push_back(v);
  }
  return !out.empty();
}

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  // The bound includes text.size() so that a trailing comma yields a last empty item: "a," gives
  // "a" and "". Empty text gives one empty item.
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    out.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

}  // namespace kstool
