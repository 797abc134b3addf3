// Source file names for traceback entries: the path from the project root, with forward slashes.
#pragma once

#include <array>
#include <cstddef>
#include <source_location>
#include <string_view>

namespace capi {

// The same name on every compiler and platform. GCC and Clang are given -ffile-prefix-map, which makes
// paths relative, but MSVC names a source by its absolute path with backslashes, and clang for Windows
// writes even a relative path with backslashes.
class SourceName {
 public:
  explicit SourceName(const char* file) noexcept {
    std::string_view name(file);
    std::string_view root = project_root();
    if (same_path(name.substr(0, root.size()), root)) {
      name.remove_prefix(root.size());
    }
    // A name too long for the buffer keeps its end, where the file's own name is.
    if (name.size() >= text_.size()) {
      name.remove_prefix(name.size() - (text_.size() - 1));
    }
    std::size_t end = 0;
    for (char c : name) {
      text_[end++] = is_separator(c) ? '/' : c;
    }
    text_[end] = '\0';
  }

  const char* c_str() const noexcept { return text_.data(); }

 private:
  static constexpr bool is_separator(char c) noexcept { return c == '/' || c == '\\'; }

  static constexpr bool same_path(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i] && !(is_separator(a[i]) && is_separator(b[i]))) {
        return false;
      }
    }
    return true;
  }

  // The project root as this compiler spells paths: this header's own path less "capi/source_name.hpp",
  // since the compiler spells the root of every file of one build alike.
  static constexpr std::string_view project_root() noexcept {
    std::string_view path = std::source_location::current().file_name();
    for (int part = 0; part < 2; ++part) {
      std::size_t cut = path.find_last_of("/\\");
      if (cut == std::string_view::npos) {
        return {};
      }
      path = path.substr(0, cut);
    }
    return {path.data(), path.size() + 1};
  }

  std::array<char, 512> text_{};
};

}  // namespace capi
