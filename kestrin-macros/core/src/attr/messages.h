// Every message that the argument parser writes itself, and the fixed texts
// of the warning items. Messages from the syntax layer (missing `=`,
// missing identifier, lookahead lists, leftover tokens) come from the
// parser and are not repeated here.
#pragma once

#include <string_view>

namespace kestrin::attr_messages {

// A second argument of a kind that may be given only once.
inline constexpr std::string_view kDuplicateName =
    "expected only a single `name` argument";
inline constexpr std::string_view kDuplicateTarget =
    "expected only a single `target` argument";
inline constexpr std::string_view kDuplicateParent =
    "expected only a single `parent` argument";
inline constexpr std::string_view kDuplicateFollowsFrom =
    "expected only a single `follows_from` argument";
inline constexpr std::string_view kDuplicateLevel =
    "expected only a single `level` argument";
inline constexpr std::string_view kDuplicateSkip =
    "expected only a single `skip` argument";
inline constexpr std::string_view kDuplicateSkipAll =
    "expected only a single `skip_all` argument";
inline constexpr std::string_view kSkipAndSkipAll =
    "expected either `skip` or `skip_all` argument";
inline constexpr std::string_view kDuplicateFields =
    "expected only a single `fields` argument";

// Levels and event options.
inline constexpr std::string_view kUnknownLevel =
    "unknown verbosity level, expected one of \"trace\", \"debug\", "
    "\"info\", \"warn\", or \"error\", or a number 1-5";
inline constexpr std::string_view kDuplicateFormat =
    "expected only a single format argument";
inline constexpr std::string_view kUnknownFormat =
    "unknown event formatting mode, expected either `Debug` or `Display`";
inline constexpr std::string_view kExpectedCommaOrParen =
    "expected `,` or `)`";

// Skip lists.
inline constexpr std::string_view kSkipTwice =
    "tried to skip the same field twice";

// Warning items: the note prefix of the deprecated constant.
inline constexpr std::string_view kWarningPrefix =
    "found unrecognized input, ";

}  // namespace kestrin::attr_messages
