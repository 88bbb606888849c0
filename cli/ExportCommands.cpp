// export: a span of the service's history as the rows that log writes, or
// as read temp --json's rows. The Windows program has no history.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Commands.h"
#include "cli/JsonValues.h"
#include "module/StationList.h"

#ifdef QV64K_HAVE_HISTORY
#include "history/HistoryStore.h"
#include "module/CsvLog.h"
#include "module/LocalTime.h"
#endif

namespace cli::commands {

#ifndef QV64K_HAVE_HISTORY

// Keeps the command known in a build without the history: it answers with a usage error whatever
// the arguments are.
int exportHistory(Context& c) {
  return c.usage(c.say("export is not available in this build: the service and its history run on Linux only"));
}

#else

namespace {

using nlohmann::json;

// Digits of a fixed width at `pos`; advances it.
std::optional<int> digits(std::string_view s, size_t& pos, size_t width) {
  // On failure `pos` is left where it was. Exactly `width` digits are needed, so "7" is no month,
  // and a sign or blank is refused.
  if (pos + width > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    const char ch = s[pos + i];
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  pos += width;
  return v;
}

// Century years are leap only when 400 divides them: 2000 is, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, as it indexes the table; parseTime checks the month before it calls.
int daysIn(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// ISO 8601: "2027-01-03", "2027-01-03T14:05", "2027-01-03 14:05:30.250",
// each in local time, or with "Z" or an offset ("+08:00", "+0800",
// "-03"). Milliseconds since 1970 UTC; nullopt for anything else.
std::optional<int64_t> parseTime(std::string_view s) {
  size_t pos = 0;
  auto y = digits(s, pos, 4);
  // The bound is tested before s[pos++] reads, and the same step moves past the separator. The
  // later separators are taken in the same way.
  if (!y || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto mo = digits(s, pos, 2);
  if (!mo || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto d = digits(s, pos, 2);
  // The order matters: the month is proved to be 1..12 before daysIn uses it. Checking the day
  // here also keeps mktime and timegm from silently turning February 30 into a day in March.
  if (!d || *mo < 1 || *mo > 12 || *d < 1 || *d > daysIn(*y, *mo)) return std::nullopt;
  // A date alone keeps these zeros and means midnight at the start of that day.
  int h = 0, mi = 0, sec = 0, ms = 0;
  if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
    ++pos;
    auto hh = digits(s, pos, 2);
    if (!hh || pos >= s.size() || s[pos++] != ':') return std::nullopt;
    auto mm = digits(s, pos, 2);
    if (!mm) return std::nullopt;
    h = *hh;
    mi = *mm;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      auto ss = digits(s, pos, 2);
      if (!ss) return std::nullopt;
      sec = *ss;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        // One to three decimals: tenths, hundredths, milliseconds.
        int scale = 100, n = 0;
        // The first decimal weighs 100 ms, the next 10, the third 1: ".25" gives 200 + 50 = 250
        // ms. A fourth digit is left unread and makes the whole text invalid at the check for
        // leftovers.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && n < 3) {
          ms += (s[pos++] - '0') * scale;
          scale /= 10;
          ++n;
        }
        if (n == 0) return std::nullopt;
      }
    }
    // Hour 24 and a leap second 60 are refused.
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  // Empty means local time, which is not the same as an offset of 0 (UTC).
  std::optional<int> offsetMin;
  if (pos < s.size()) {
    const char z = s[pos];
    if (z == 'Z' || z == 'z') {
      offsetMin = 0;
      ++pos;
    } else if (z == '+' || z == '-') {
      ++pos;
      auto oh = digits(s, pos, 2);
      if (!oh) return std::nullopt;
      int om = 0;
      // The minutes of an offset may be missing, with or without the colon before them, but a
      // colon at the very end is an error.
      if (pos < s.size()) {
        if (s[pos] == ':') ++pos;
        auto m2 = digits(s, pos, 2);
        if (!m2) return std::nullopt;
        om = *m2;
      }
      if (*oh > 23 || om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210.
      offsetMin = (z == '-' ? -1 : 1) * (*oh * 60 + om);
    }
    // Anything left over, even a trailing blank, makes the text invalid.
    if (pos != s.size()) return std::nullopt;
  }
  std::tm t{};
  t.tm_year = *y - 1900;
  t.tm_mon = *mo - 1;
  t.tm_mday = *d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = sec;
  int64_t secs;
  if (offsetMin) {
    // timegm reads the fields as UTC, so the offset is taken off afterwards: 08:00+08:00 is 08:00
    // less 480 minutes, 00:00 UTC.
    secs = static_cast<int64_t>(::timegm(&t)) - static_cast<int64_t>(*offsetMin) * 60;
  } else {
    t.tm_isdst = -1;  // as the zone has it on that day
    const std::time_t local = std::mktime(&t);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    secs = static_cast<int64_t>(local);
  }
  return secs * 1000 + ms;
}

std::chrono::system_clock::time_point timeOf(int64_t utcMs) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(utcMs));
}

// A row of read temp --json --stations, stamped with its time and line.
json jsonRow(Context& c, const history::StoredReading& x) {
  const module::StationReading& r = x.reading;
  json row = {{"time", module::isoTimeMs(timeOf(x.utcMs))}, {"line", x.line}, {"station", r.station}};
  // A failed reading has "error" and neither "channels" nor "temperatures", so a reader of the
  // rows can tell the two by their keys.
  if (!r.ok()) {
    row["error"] = c.describeInData(r.error);  // data: the same in every language
    return row;
  }
  json list = json::array(), values = json::array();
  for (int i = 0; i < module::kChannels; ++i) {
    const auto k = static_cast<size_t>(i);
    list.push_back(
        channelJson(i, r.types ? std::optional<uint16_t>((*r.types)[k]) : std::nullopt, r.enabled[k], r.temps[k]));
    // Taken from the channel object just built, so "temperatures" and "channels" cannot disagree;
    // both are in channel order.
    values.push_back(list.back()["value"]);
  }
  row["channels"] = list;
  row["temperatures"] = values;
  return row;
}

// A cell of CSV: quoted when it holds a separator, a quote or a line break.
std::string csvCell(const std::string& text) {
  // Plain cells go out unquoted. In a quoted one each quote is doubled: a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + '"';
}

// `text` with every line indented by two blanks: an element of an array
// dumped with an indent of 2.
std::string indented(const std::string& text) {
  // Safe for the values because JSON writes a line break inside a string as an escape; the real
  // breaks in dumped text are layout only.
  std::string out = "  ";
  for (char ch : text) {
    out += ch;
    if (ch == '\n') out += "  ";
  }
  return out;
}

}  // namespace

int exportHistory(Context& c) {
  if (!c.args.db) return c.usage(c.say("export needs --db FILE, the service's history file"));
  if (!c.args.from)
    return c.usage(c.say("export needs --from TIME, e.g. 2027-01-03T08:00 (local) or 2027-01-03T00:00Z"));
  if (!c.args.to) return c.usage(c.say("export needs --to TIME, e.g. 2027-01-03T09:00 (local) or 2027-01-03T01:00Z"));
  // An explicit --format wins over --json; without either it is csv.
  const std::string format = c.args.format.value_or(c.args.json ? "json" : "csv");
  if (format != "csv" && format != "json") return c.usage(c.say("--format %1: csv or json", format));
  history::Span span;
  const auto from = parseTime(*c.args.from);
  if (!from)
    return c.usage(c.say("--from %1: a time in ISO 8601, e.g. 2027-01-03T08:00:00 (local) or with Z or an offset like +08:00",
                         *c.args.from));
  const auto to = parseTime(*c.args.to);
  if (!to)
    return c.usage(c.say("--to %1: a time in ISO 8601, e.g. 2027-01-03T09:00:00 (local) or with Z or an offset like +08:00",
                         *c.args.to));
  // Compared as UTC milliseconds, so the two ends may be written with different offsets. An equal
  // pair is refused as well.
  if (*to <= *from) return c.usage(c.say("--to %1: not after --from %2", *c.args.to, *c.args.from));
  span.fromUtcMs = *from;
  span.toUtcMs = *to;
  if (c.args.stations) {
    std::string error;
    auto list = module::parseStationList(*c.args.stations, error);
    if (!list) return c.usage(c.say("--stations %1", error));
    span.stations = *list;
  }
  if (c.args.line) span.line = *c.args.line;

  // Opened only after every option has been checked, so a usage error never depends on the file.
  auto store = history::HistoryStore::openForReading(*c.args.db);
  if (!store) return c.fail(store.error());
  history::HistoryStore& h = **store;
  std::ostream& out = c.env.out;

  if (format == "json") {
    bool first = true;
    // Rows are written as they are read, so a long span is not held in memory. The returned stream
    // state tells read() when a write has failed.
    auto r = h.read(span, [&](const history::StoredReading& x) {
      out << (first ? "[\n" : ",\n") << indented(jsonRow(c, x).dump(2));
      first = false;
      return static_cast<bool>(out);
    });
    if (!r) return c.fail(r.error());
    // `first` still set means no reading came, and the output is then a complete empty array
    // instead of a lone closing bracket.
    out << (first ? "[]\n" : "\n]\n") << std::flush;
    if (!out) return c.fail(modbus::makeError(modbus::Status::FileError, c.say("output: write failed")));
    return kExitDone;
  }

  // The header as log writes it: a channel's unit where every station in
  // the span agrees on it. Readings of several lines get the line first.
  auto types = h.typeSets(span);
  // The header comes before the first row, so what it depends on, the units and the number of
  // lines, has to be asked of the store ahead of the rows.
  if (!types) return c.fail(types.error());
  auto lines = h.lineNames(span);
  if (!lines) return c.fail(lines.error());
  // With one line or none the column is left out and the rows have the plain layout of the log.
  // Header and rows both test this flag, so their columns stay aligned.
  const bool lineColumn = lines->size() > 1;
  out << (c.args.bom ? "\xEF\xBB\xBF" : "") << (lineColumn ? "line," : "")
      << module::csvHeader(module::commonUnits(*types)) << '\n';
  auto r = h.read(span, [&](const history::StoredReading& x) {
    const module::LocalStamp time = module::localStampMs(timeOf(x.utcMs));
    const module::StationReading& s = x.reading;
    if (lineColumn) out << csvCell(x.line) << ',';
    out << (s.ok() ? module::csvRow(time, s.station, s.temps, s.enabled)
                   : module::csvFailedRow(time, s.station, s.error))
        << '\n';
    return static_cast<bool>(out);
  });
  if (!r) return c.fail(r.error());
  out << std::flush;
  // Tested after the flush, since buffered output may fail only then. A store error is reported
  // first, by its own check above.
  if (!out) return c.fail(modbus::makeError(modbus::Status::FileError, c.say("output: write failed")));
  return kExitDone;
}

#endif

}  // namespace cli::commands
