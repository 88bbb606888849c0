#pragma once
#include <string>
#include <string_view>

// How wide UTF-8 text is on a terminal: a Chinese character takes two
// columns, and its three bytes are never cut apart.
namespace texts {

// Columns that `text` takes: East Asian wide characters two, others one.
size_t columns(std::string_view text);
// The longest start of `text` within `width` columns, ending on a character.
std::string fitColumns(std::string_view text, size_t width);
// `text` right-aligned in `width` columns (as it is when wider).
std::string padLeft(std::string_view text, size_t width);
// `text` left-aligned in `width` columns (as it is when wider).
std::string padRight(std::string_view text, size_t width);

}  // namespace texts
