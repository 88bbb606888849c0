// Reading the history back: spans of readings, minute aggregates, and what
// a header needs to know of a span.
#include <algorithm>
#include <cstdio>

#include "history/StoreImpl.h"
#include "module/CsvLog.h"  // csvStatus: the status cell as the log writes it

namespace history {

using modbus::Status;

namespace {

// Rows are read by column number, so the order of this list is fixed: codes at 8, ch1 at 10, ch16
// at 25. The LEFT JOIN keeps readings that have no type set, and the id settles the order of
// readings with the same time.
const char kSelectReadings[] =
    "SELECT r.utc_ms, l.name, r.station, r.status, r.message, r.doing, r.enabled, r.fault, t.codes, "
    "r.round_trip_us, r.ch1, r.ch2, r.ch3, r.ch4, r.ch5, r.ch6, r.ch7, r.ch8, r.ch9, r.ch10, r.ch11, r.ch12, "
    "r.ch13, r.ch14, r.ch15, r.ch16 "
    "FROM readings r JOIN lines l ON l.id = r.line_id LEFT JOIN type_sets t ON t.id = r.type_set_id "
    "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3) ORDER BY r.utc_ms, r.id";

// An empty station list means every station. The filter runs here on each row and not in the SQL,
// so the statement text is the same for any number of stations.
bool wants(const Span& span, int station) {
  return span.stations.empty() || std::find(span.stations.begin(), span.stations.end(), station) != span.stations.end();
}

}  // namespace

// Prepares sql and binds the parameters the span queries share: ?1 is the first millisecond, ?2
// the one just past the end, ?3 the line name. Without a line ?3 stays unbound, which SQLite reads
// as NULL, and the SQL then lets every line through. The closed check sits here because flush and
// commitAll succeed on a closed store.
modbus::Result<void> HistoryStore::Impl::query(Statement& st, const char* sql, const Span& span) {
  if (!db) return modbus::makeError(Status::FileError, path + ": the history is closed");
  if (auto r = prepare(st, sql); !r) return r;
  sqlite3_bind_int64(st.s, 1, span.fromUtcMs);
  sqlite3_bind_int64(st.s, 2, span.toUtcMs);
  if (span.line) sqlite3_bind_text(st.s, 3, span.line->c_str(), -1, SQLITE_TRANSIENT);
  return modbus::success();
}

modbus::Error errorOf(const std::string& status, const char* message, const char* doing) {
  modbus::Error e;
  e.message = message ? message : "";
  e.doing = doing ? doing : "";
  unsigned code = 0;
  // Reads at most two hex digits after the word, so "exception 02" gives code 2. It is tried
  // before the table of statuses, as this cell carries a number besides the status.
  if (std::sscanf(status.c_str(), "exception %2X", &code) == 1) {
    e.status = Status::Exception;
    e.exceptionCode = static_cast<int>(code);
    return e;
  }
  // Inverts csvStatus by trying each status in turn, so the texts are kept in one place. It relies
  // on Ok and FileError being the first and last values to try; a status added outside that range
  // would not be found.
  for (int s = static_cast<int>(Status::Ok); s <= static_cast<int>(Status::FileError); ++s) {
    modbus::Error probe;
    probe.status = static_cast<Status>(s);
    if (module::csvStatus(probe) == status) {
      e.status = probe.status;
      return e;
    }
  }
  // A status this program does not know (a later one): failed all the same.
  e.status = Status::BadLength;
  // Keeps the unknown text in the message: status "x" with message "y" becomes "x: y".
  e.message = status + (e.message.empty() ? "" : ": " + e.message);
  return e;
}

std::optional<std::array<uint16_t, module::kChannels>> codesOf(const void* blob, int bytes) {
  // NULL comes from a reading without a type set. A blob of another length is treated as no types
  // at all instead of being read past its end.
  if (!blob || bytes != 2 * module::kChannels) return std::nullopt;
  const auto* p = static_cast<const unsigned char*>(blob);
  std::array<uint16_t, module::kChannels> codes{};
  // Low byte first: the bytes 34 12 give 0x1234.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return codes;
}

// Streams the span to each, one row at a time, after a commit that makes the current batch part of
// the file. If that commit fails, nothing is read. A false from each ends the read early and still
// counts as success.
modbus::Result<void> HistoryStore::read(const Span& span, const std::function<bool(const StoredReading&)>& each) {
  Impl& m = *impl_;
  if (auto f = flush(); !f) return f;
  Statement st;
  if (auto r = m.query(st, kSelectReadings, span); !r) return r;
  // One object serves all rows, so the reference given to each holds this reading only until the
  // next row; a caller that keeps it must copy it.
  StoredReading out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 2);
    if (!wants(span, station)) continue;
    out.utcMs = sqlite3_column_int64(st.s, 0);
    out.line = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    module::StationReading& r = out.reading;
    // Clears what the previous row left, since a NULL channel below writes nothing unless its
    // fault bit is set.
    r = {};
    r.station = station;
    r.error = errorOf(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 3)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st.s, 4)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st.s, 5)));
    const int enabled = sqlite3_column_int(st.s, 6), fault = sqlite3_column_int(st.s, 7);
    r.types = codesOf(sqlite3_column_blob(st.s, 8), sqlite3_column_bytes(st.s, 8));
    r.roundTripUs = sqlite3_column_int64(st.s, 9);
    for (int i = 0; i < module::kChannels; ++i) {
      // Bit i stands for channel i + 1. With enabled 5 and fault 4, channels 1 and 3 were on; a
      // NULL in ch3 then comes back as the fault temperature, while a NULL in ch1 keeps its
      // default.
      r.enabled[i] = (enabled >> i) & 1;
      if (sqlite3_column_type(st.s, 10 + i) != SQLITE_NULL)
        r.temps[i].tenths = static_cast<int16_t>(sqlite3_column_int(st.s, 10 + i));
      else if ((fault >> i) & 1) r.temps[i].tenths = module::kFaultTemperature;
    }
    if (!each(out)) return modbus::success();
  }
  // The loop also ends on an error, so only SQLITE_DONE proves that the span was read to its end.
  if (rc != SQLITE_DONE) return m.fail("cannot read the readings");
  return modbus::success();
}

// Holds the whole span in memory; the streaming form above suits long spans better.
modbus::Result<std::vector<StoredReading>> HistoryStore::read(const Span& span) {
  std::vector<StoredReading> all;
  auto r = read(span, [&](const StoredReading& x) {
    all.push_back(x);
    return true;
  });
  if (!r) return r.error();
  return all;
}

modbus::Result<std::vector<MinuteStats>> HistoryStore::minutes(const Span& span) {
  Impl& m = *impl_;
  // A plain flush may leave the newest minutes in memory only; true has them written to the table
  // first.
  if (auto f = commitAll(true); !f) return f.error();
  Statement st;
  if (auto r = m.query(st,
                       "SELECT m.minute_utc_ms, l.name, m.station, m.ch, m.n, m.min_tenths, m.max_tenths, "
                       "m.mean_tenths FROM minutes m JOIN lines l ON l.id = m.line_id "
                       "WHERE m.minute_utc_ms >= ?1 AND m.minute_utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3) "
                       "ORDER BY m.minute_utc_ms, l.name, m.station, m.ch",
                       span);
      !r)
    return r.error();
  std::vector<MinuteStats> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    MinuteStats x;
    x.minuteUtcMs = sqlite3_column_int64(st.s, 0);
    x.line = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    x.station = sqlite3_column_int(st.s, 2);
    x.channel = sqlite3_column_int(st.s, 3);
    x.count = sqlite3_column_int64(st.s, 4);
    x.minTenths = sqlite3_column_int(st.s, 5);
    x.maxTenths = sqlite3_column_int(st.s, 6);
    x.meanTenths = sqlite3_column_double(st.s, 7);
    // Filtered after the row is filled, which costs a little but changes nothing in the result.
    if (!wants(span, x.station)) continue;
    out.push_back(std::move(x));
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the minute table");
  return out;
}

// The distinct type sets of the span, in the order the rows arrive. Readings without a type set
// drop out through the inner join.
modbus::Result<std::vector<std::array<uint16_t, module::kChannels>>> HistoryStore::typeSets(const Span& span) {
  Impl& m = *impl_;
  if (auto f = flush(); !f) return f.error();
  Statement st;
  if (auto r = m.query(st,
                       "SELECT DISTINCT r.station, t.codes FROM readings r JOIN lines l ON l.id = r.line_id "
                       "JOIN type_sets t ON t.id = r.type_set_id "
                       "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3)",
                       span);
      !r)
    return r.error();
  std::vector<std::array<uint16_t, module::kChannels>> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 0);
    if (!wants(span, station)) continue;
    // DISTINCT works on station and codes together, so two stations with equal sensors give two
    // rows; the search keeps one.
    if (auto codes = codesOf(sqlite3_column_blob(st.s, 1), sqlite3_column_bytes(st.s, 1)))
      if (std::find(out.begin(), out.end(), *codes) == out.end()) out.push_back(*codes);
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the sensor types");
  return out;
}

// The station is selected only so that it can be filtered on. A line with several stations
// therefore comes back more than once and is reduced to one name here.
modbus::Result<std::vector<std::string>> HistoryStore::lineNames(const Span& span) {
  Impl& m = *impl_;
  if (auto f = flush(); !f) return f.error();
  Statement st;
  if (auto r = m.query(st,
                       "SELECT DISTINCT r.station, l.name FROM readings r JOIN lines l ON l.id = r.line_id "
                       "WHERE r.utc_ms >= ?1 AND r.utc_ms < ?2 AND (?3 IS NULL OR l.name = ?3)",
                       span);
      !r)
    return r.error();
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int station = sqlite3_column_int(st.s, 0);
    if (!wants(span, station)) continue;
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  if (rc != SQLITE_DONE) return m.fail("cannot read the lines");
  // The SQL sets no order, so the sort makes the result the same from call to call.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace history
