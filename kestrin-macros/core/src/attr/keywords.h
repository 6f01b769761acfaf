// The ten contextual keywords of the argument grammar. None is reserved in
// Rust: each is an ordinary identifier recognised by its exact text.
#pragma once

#include <string_view>

namespace kestrin::kw {

inline constexpr std::string_view err = "err";
inline constexpr std::string_view ret = "ret";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view skip = "skip";
inline constexpr std::string_view level = "level";
inline constexpr std::string_view fields = "fields";
inline constexpr std::string_view parent = "parent";
inline constexpr std::string_view target = "target";
inline constexpr std::string_view skip_all = "skip_all";
inline constexpr std::string_view follows_from = "follows_from";

}  // namespace kestrin::kw
