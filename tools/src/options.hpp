// Command-line words of the tools: flags with values, sizes, lists.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kstool {

class Options {
 public:
  // flags: the names that stand alone; every other "--name" takes the next word as its value.
  Options(int argc, char** argv, const std::vector<std::string>& flags);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool has(const std::string& name) const { return values_.count(name) > 0; }
  std::string get(const std::string& name, const std::string& fallback = "") const;
  // Names given that are not among known.
  std::vector<std::string> unknown(const std::vector<std::string>& known) const;

 private:
  std::map<std::string, std::string> values_;
  std::string error_;
};

// "WxH"; false for anything else.
bool parseSize(const std::string& text, int& width, int& height);
// Comma-separated integers.
bool parseInts(const std::string& text, std::vector<long long>& out);
std::vector<std::string> splitList(const std::string& text);

}  // namespace kstool
