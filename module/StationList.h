#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Station lists as typed: "1,5,9", "1-16", "1-4, 9".
namespace module {

// Stations 1..247 and ascending ranges, in the order given, each once.
// nullopt with `error` naming the bad part.
std::optional<std::vector<int>> parseStationList(std::string_view text, std::string& error);
// The list written back compactly: {1,2,3,4,9} -> "1-4,9".
std::string stationListText(const std::vector<int>& stations);

}  // namespace module
