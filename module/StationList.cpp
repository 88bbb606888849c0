/*
 * Turns typed station lists into numbers and back. Parsing cuts the text at commas, reads each
 * part as a range whose two ends may be the same, and gives up at the first bad part. Writing
 * joins neighbours that rise by one.
 */
#include "module/StationList.h"

#include <algorithm>
#include <charconv>

#include "module/ModuleMap.h"

namespace module {

namespace {

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

std::optional<int> station(std::string_view t) {
  t = trimmed(t);
  int v = 0;
  // Counts characters, not value: "012" is read as 12, "0012" is refused.
  if (t.empty() || t.size() > 3) return std::nullopt;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The check of end refuses leftovers, so "1-2-3" fails on its upper end "2-3".
  if (ec != std::errc() || end != t.data() + t.size() || v < kStationMin || v > kStationMax) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::vector<int>> parseStationList(std::string_view text, std::string& error) {
  std::vector<int> out;
  if (trimmed(text).empty()) {
    error = "an empty list: stations 1..247 like 1,5,9 or 1-16";
    return std::nullopt;
  }
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view part = trimmed(text.substr(0, comma));
    const size_t dash = part.find('-');
    const auto lo = station(part.substr(0, dash));
    const auto hi = dash == std::string_view::npos ? lo : station(part.substr(dash + 1));
    if (!lo || !hi || *lo > *hi) {
      error = "\"" + std::string(part) + "\": stations 1..247 or ascending ranges like 1-16";
      return std::nullopt;
    }
    // A repeat keeps its first place: "5,1-6" gives 5,1,2,3,4,6.
    for (int v = *lo; v <= *hi; ++v)
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, and the next round refuses it as a bad part.
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string stationListText(const std::vector<int>& stations) {
  std::string s;
  for (size_t i = 0; i < stations.size();) {
    size_t j = i;
    while (j + 1 < stations.size() && stations[j + 1] == stations[j] + 1) ++j;
    if (!s.empty()) s += ',';
    s += std::to_string(stations[i]);
    // A dash needs three in a row: {1,2,3} gives "1-3", {1,2,5} gives "1,2,5".
    if (j >= i + 2) s += "-" + std::to_string(stations[j]);
    else if (j == i + 1) s += "," + std::to_string(stations[j]);
    i = j + 1;
  }
  return s;
}

}  // namespace module
