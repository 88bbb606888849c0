/*
 * Presents a module's configuration as cells of text that can be edited, checked and written back.
 * A cell travels as one 16-bit value: parseCell() makes it from text, valueText() words it, and
 * cellValue() and setCellValue() move it out of and into a configuration. ConfigEdit holds the
 * configuration last read and the one shown; where they differ a cell counts as edited.
 * writeCells() sends cells to the module and reads the configuration back, and afterWrite() marks
 * the cells whose values were refused or not confirmed.
 */
#include "monitor/ConfigEdit.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace monitor {

using modbus::makeError;
using modbus::Status;
using module::Block;
using module::ModuleConfig;

namespace {

// Bus speeds the table offers: the module's, less those no PC port runs
// (43000, 56000), since the monitor must follow the module to the new speed.
constexpr int kOfferedSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
// Spelled as qv64k-cli and the configuration file spell them.
// As the connection bar names them (codes 0, 1, 2).
constexpr const char* kParityTexts[] = {QT_TRANSLATE_NOOP("monitor::ConfigEdit", "无校验"),
                                        QT_TRANSLATE_NOOP("monitor::ConfigEdit", "奇校验"),
                                        QT_TRANSLATE_NOOP("monitor::ConfigEdit", "偶校验")};
// Only marked for translation here; shown() looks the word up at each use, so it follows a
// language switch.
constexpr const char* kOn = QT_TRANSLATE_NOOP("monitor::ConfigEdit", "开启");
constexpr const char* kOff = QT_TRANSLATE_NOOP("monitor::ConfigEdit", "关闭");

// A text of this file in the language the window shows (the model's texts
// are the table's).
std::string shown(const char* source) {
  return QCoreApplication::translate("monitor::ConfigEdit", source).toStdString();
}

// The shown word, or the Chinese one it translates (as a file or a paste may carry).
bool means(std::string_view text, const char* source) { return text == shown(source) || text == source; }

// The result points into the caller's text, which must outlive it. The casts matter because
// isspace() is undefined for negative char values, as the bytes of Chinese text can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A finite decimal number, locale-free; nullopt otherwise.
std::optional<double> number(std::string_view s) {
  s = trim(s);
  // from_chars() accepts no leading plus sign, so it is taken off here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // Lets only digits, dot and minus through; from_chars() alone would also take "1e3", "inf" and
  // "nan".
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "1.2.3" stops at the second dot and is refused.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

modbus::Error bad(Cell c, const std::string& allowed) {
  return makeError(Status::BadInput, cellName(c) + ": " + allowed);
}

// For channel fields only: B and whatever else is passed end in the B block, so callers deal with
// the module's own fields first.
Block blockOf(Field f) {
  switch (f) {
    case Field::Type: return Block::SensorType;
    case Field::Enabled: return Block::Enable;
    case Field::Offset: return Block::Offset;
    case Field::K: return Block::KValue;
    default: return Block::BValue;
  }
}

}  // namespace

std::string cellName(Cell c) {
  // Channels count from 0 inside and from 1 on screen, so channel 0 is "CH1". The module's own
  // cells carry channel -1 and leave this prefix out.
  const std::string ch = "CH" + std::to_string(c.channel + 1) + " ";
  switch (c.field) {
    case Field::Type: return ch + shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "传感器类型"));
    case Field::Enabled: return ch + shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "通道使能"));
    case Field::Offset: return ch + shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "偏移值"));
    case Field::K: return ch + shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "K值"));
    case Field::B: return ch + shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "B值"));
    case Field::Station: return shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "站地址"));
    case Field::BusSpeed: return shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "波特率"));
    case Field::StopBits: return shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "停止位"));
    case Field::Parity: return shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "校验"));
  }
  return "?";
}

// The module's fields must be answered before the default branch: their channel is -1, which would
// index far outside the channel array.
uint16_t cellValue(const ModuleConfig& cfg, Cell c) {
  switch (c.field) {
    case Field::Station: return cfg.comm.station;
    case Field::BusSpeed: return cfg.comm.busSpeedCode;
    case Field::StopBits: return cfg.comm.stopBitsCode;
    case Field::Parity: return cfg.comm.parityCode;
    default: return module::registerValue(cfg.channels[static_cast<size_t>(c.channel)], blockOf(c.field));
  }
}

// Stores without a range check; the values are expected to have passed parseCell(). As in
// cellValue(), the module's fields return before a channel is looked up.
void setCellValue(ModuleConfig& cfg, Cell c, uint16_t v) {
  switch (c.field) {
    case Field::Station: cfg.comm.station = v; return;
    case Field::BusSpeed: cfg.comm.busSpeedCode = v; return;
    case Field::StopBits: cfg.comm.stopBitsCode = v; return;
    case Field::Parity: cfg.comm.parityCode = v; return;
    default: break;
  }
  module::ChannelConfig& ch = cfg.channels[static_cast<size_t>(c.channel)];
  switch (c.field) {
    case Field::Type: ch.typeCode = v; return;
    case Field::Enabled: ch.enabled = v != 0; return;
    // The 16 bits are read as a signed number again: 65531 becomes -5, which is -0.5 degrees.
    case Field::Offset: ch.offsetTenths = static_cast<int16_t>(v); return;
    case Field::K: ch.k = v; return;
    case Field::B: ch.b = v; return;
    default: return;
  }
}

std::string valueText(Cell c, uint16_t v) {
  switch (c.field) {
    case Field::Type: return module::typeText(v);
    case Field::Enabled: return shown(v ? kOn : kOff);
    case Field::Offset: return module::tenthsText(static_cast<int16_t>(v));
    case Field::K: case Field::B: case Field::Station: return std::to_string(v);
    case Field::BusSpeed: return module::busSpeedText(v);
    case Field::StopBits: return module::stopBitsText(v);
    // A code beyond the three known ones can still come from a module; the test keeps it from
    // reading past the array.
    case Field::Parity: return v < 3 ? shown(kParityTexts[v]) : module::parityText(v);
  }
  return {};
}

// An empty list means that the field has no fixed choices and takes a typed number: offset, K, B
// and station.
std::vector<std::string> choices(Field f) {
  std::vector<std::string> out;
  switch (f) {
    case Field::Type:
      for (const module::SensorType& t : module::sensorTypes()) out.emplace_back(t.name);
      break;
    case Field::Enabled: out = {shown(kOn), shown(kOff)}; break;
    case Field::BusSpeed:
      for (int s : kOfferedSpeeds) out.push_back(std::to_string(s));
      break;
    case Field::StopBits: out = {"1", "2"}; break;
    case Field::Parity:
      for (const char* p : kParityTexts) out.push_back(shown(p));
      break;
    default: break;
  }
  return out;
}

// Accepts typed text, ignoring blanks around it, and returns the register value. An error names
// the cell and says what it accepts, so it can be shown as it is.
modbus::Result<uint16_t> parseCell(Cell c, std::string_view raw) {
  const std::string_view text = trim(raw);
  switch (c.field) {
    case Field::Type: {
      if (auto code = module::sensorCodeOf(text)) return *code;
      return bad(c, QCoreApplication::translate("monitor::ConfigEdit", "请从 %1 中选择")
                        .arg(QString::fromStdString(joined(choices(Field::Type))))
                        .toStdString());
    }
    case Field::Enabled:
      if (means(text, kOn) || text == "1") return uint16_t{1};
      if (means(text, kOff) || text == "0") return uint16_t{0};
      return bad(c, QCoreApplication::translate("monitor::ConfigEdit", "请选择 %1 或 %2")
                        .arg(QString::fromStdString(shown(kOn)), QString::fromStdString(shown(kOff)))
                        .toStdString());
    case Field::Offset: {
      const auto v = number(text);
      // Tenths, a half to the even neighbour, within the module's own range.
      const double tenths = v ? std::nearbyint(*v * 10.0) : 0.0;
      // The missing number is tested on its own, since its substitute 0 lies within the range.
      if (!v || tenths < module::kModuleOffsetMin || tenths > module::kModuleOffsetMax)
        return bad(c, shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "请输入 -12.8 到 12.7 之间的数")));
      // Negative offsets are kept in two's complement: "-1.25" is -12.5 tenths, rounds to -12 and
      // is returned as 65524.
      return static_cast<uint16_t>(static_cast<int16_t>(tenths));
    }
    case Field::K: case Field::B: {
      const auto v = number(text);
      // The range is judged after rounding: "2.6" gives 3 and "-0.4" gives 0, while "-0.6" becomes
      // -1 and is refused.
      const double n = v ? std::nearbyint(*v) : -1.0;
      if (!v || n < 0 || n > 65535) return bad(c, shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "请输入 0 到 65535 之间的整数")));
      return static_cast<uint16_t>(n);
    }
    case Field::Station: {
      const auto v = number(text);
      const double n = v ? std::nearbyint(*v) : 0.0;
      if (!v || n < module::kStationMin || n > module::kStationMax) return bad(c, shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "请输入 1 到 247 之间的整数")));
      return static_cast<uint16_t>(n);
    }
    case Field::BusSpeed: {
      const auto v = number(text);
      // A speed must match exactly, without rounding. Each entry of kOfferedSpeeds needs a code in
      // the module's map, because the result of busCodeOf() is used without a test.
      for (int s : kOfferedSpeeds)
        if (v && *v == s) return *module::busCodeOf(s);
      return bad(c, QCoreApplication::translate("monitor::ConfigEdit", "请从 %1 中选择")
                        .arg(QString::fromStdString(joined(choices(Field::BusSpeed))))
                        .toStdString());
    }
    case Field::StopBits:
      // The codes are not the counts: 1 stop bit is code 0 and 2 stop bits are code 2. Code 1
      // cannot come from here, so load() refuses a file that carries it.
      if (text == "1") return uint16_t{0};
      if (text == "2") return uint16_t{2};
      return bad(c, shown(QT_TRANSLATE_NOOP("monitor::ConfigEdit", "请选择 1 或 2")));
    case Field::Parity:
      // The position in kParityTexts is the code itself, so the order of that array must not
      // change.
      for (uint16_t code = 0; code < std::size(kParityTexts); ++code)
        if (means(text, kParityTexts[code])) return code;
      if (auto code = module::parityCodeOf(text)) return *code;  // "none", "ODD" as typed
      return bad(c, QCoreApplication::translate("monitor::ConfigEdit", "请选择 %1、%2 或 %3")
                        .arg(QString::fromStdString(shown(kParityTexts[0])), QString::fromStdString(shown(kParityTexts[1])),
                             QString::fromStdString(shown(kParityTexts[2])))
                        .toStdString());
  }
  return bad(c, "?");
}

// Goes channel by channel, then through the module's fields with channel -1. load() reports the
// first bad cell in this order, and editedCells() lists its cells in it.
std::vector<Cell> allCells() {
  std::vector<Cell> cells;
  for (int ch = 0; ch < module::kChannels; ++ch)
    for (Field f : kChannelFields) cells.push_back({ch, f});
  for (Field f : kModuleFields) cells.push_back({-1, f});
  return cells;
}

// Replaces both copies, so edits not yet written are lost and no cell counts as edited afterwards.
void ConfigEdit::setRead(const ModuleConfig& cfg) {
  read_ = cfg;
  shown_ = cfg;
  mismatched_.clear();
}

// Checks every cell before it changes anything, so a refused file leaves the table as it was.
// read_ stays, and the cells in which the file differs from the module then count as edited.
modbus::Result<void> ConfigEdit::load(const ModuleConfig& fromFile) {
  for (Cell c : allCells()) {
    // What could be typed into the cell: its text parses back to the value.
    const uint16_t v = cellValue(fromFile, c);
    auto typed = parseCell(c, valueText(c, v));
    if (!typed) return makeError(Status::BadInput, typed.error().message + " (" + valueText(c, v) + ")");
    if (*typed != v) return bad(c, valueText(c, v));
  }
  shown_ = fromFile;
  mismatched_.clear();
  return modbus::success();
}

// Before the first read there is nothing to go back to, and the table becomes empty.
void ConfigEdit::revert() {
  shown_ = read_;
  mismatched_.clear();
}

modbus::Result<void> ConfigEdit::setText(Cell c, std::string_view text) {
  auto v = parseCell(c, text);
  if (!v) return v.error();
  // With nothing read or loaded yet, the first entry starts from a default configuration, whose
  // values then fill the other cells.
  if (!shown_) shown_ = ModuleConfig{};
  setCellValue(*shown_, c, *v);
  // The mark spoke of the earlier value; the new one has not been written yet.
  std::erase(mismatched_, c);
  return modbus::success();
}

std::string ConfigEdit::text(Cell c) const { return shown_ ? valueText(c, cellValue(*shown_, c)) : std::string(); }

// Compares register values, not texts, so typing the old value again ends the edit. As long as no
// module has been read, every cell of a shown configuration counts as edited.
bool ConfigEdit::edited(Cell c) const {
  if (!shown_) return false;
  if (!read_) return true;
  return cellValue(*shown_, c) != cellValue(*read_, c);
}

bool ConfigEdit::mismatch(Cell c) const {
  return std::find(mismatched_.begin(), mismatched_.end(), c) != mismatched_.end();
}

std::optional<std::string> ConfigEdit::readBackText(Cell c) const {
  if (!mismatch(c) || !read_) return std::nullopt;
  return valueText(c, cellValue(*read_, c));
}

std::vector<Cell> ConfigEdit::editedCells() const {
  std::vector<Cell> out;
  for (Cell c : allCells())
    if (edited(c)) out.push_back(c);
  return out;
}

void ConfigEdit::afterWrite(const std::vector<Cell>& written, const std::vector<Cell>& refused,
                            const std::optional<ModuleConfig>& readBack) {
  mismatched_.clear();
  // Without a read-back the older reading stays as the base for edited().
  if (readBack) read_ = *readBack;
  // A written cell is confirmed only if the read-back holds the shown value. With K shown as 100
  // and read back as 90 the cell is marked, and it still counts as edited; with no read-back at
  // all, each written cell is marked.
  for (Cell c : written)
    if (!readBack || !shown_ || cellValue(*readBack, c) != cellValue(*shown_, c)) mismatched_.push_back(c);
  for (Cell c : refused)
    if (!mismatch(c)) mismatched_.push_back(c);
}

// Writes the values of `want` one cell at a time. Each cell ends up in one of three lists:
// written, refused with its error, or not written because the run ended early. `stop` may be null
// and is looked at only between cells, so a request under way is completed.
CellWriteOutcome writeCells(module::ModuleClient& client, const ModuleConfig& want, const std::vector<Cell>& cells,
                            const std::atomic<bool>* stop) {
  CellWriteOutcome out;
  auto one = [&](Cell c) -> modbus::Result<void> {
    const uint16_t v = cellValue(want, c);
    switch (c.field) {
      case Field::Type: return client.setSensorType(c.channel, v);
      case Field::Enabled: return client.setEnabled(c.channel, v != 0);
      case Field::Offset: return client.setOffsetTenths(c.channel, static_cast<int16_t>(v));
      case Field::K: return client.setK(c.channel, v);
      case Field::B: return client.setB(c.channel, v);
      case Field::Station: return client.setModuleStation(v, true);
      case Field::BusSpeed: {
        // A code without a known speed is refused here, before anything is sent.
        const auto baud = module::busSpeedOf(v);
        if (!baud) return makeError(Status::BadInput, cellName(c) + ": " + module::busSpeedText(v));
        return client.setBusSpeed(*baud, true);
      }
      case Field::StopBits: return client.setStopBits(v, true);
      case Field::Parity: return client.setParity(v, true);
    }
    return makeError(Status::BadInput, "?");
  };
  // Channels first, so a change of the bus settings comes last.
  std::vector<Cell> order;
  // Two passes keep the caller's order within each group: station, B of CH2, K of CH1 are sent as
  // B, K, station.
  for (Cell c : cells)
    if (!c.isModule()) order.push_back(c);
  for (Cell c : cells)
    if (c.isModule()) order.push_back(c);
  for (size_t i = 0; i < order.size(); ++i) {
    if (stop && stop->load()) {
      // The current cell has not been tried, so it belongs to the rest: a stop at index 2 of 5
      // leaves three cells.
      out.notWritten.assign(order.begin() + static_cast<std::ptrdiff_t>(i), order.end());
      out.readBack = makeError(Status::NoAnswer, "not read: stopped");
      return out;
    }
    const Cell c = order[i];
    auto r = one(c);
    if (r) {
      out.written.push_back(c);
      continue;
    }
    // A refusal that the module answered concerns this cell alone, and the loop goes on. If the
    // link failed, the rest starts one cell later, as this one is already listed here.
    out.refused.emplace_back(c, r.error());
    if (r.status() == Status::NoAnswer || r.status() == Status::PortError) {
      // The module is gone: every further request would wait its time-out.
      out.notWritten.assign(order.begin() + static_cast<std::ptrdiff_t>(i) + 1, order.end());
      out.readBack = makeError(r.status(), "not read: " + modbus::describe(r.error()));
      return out;
    }
  }
  // Read even when cells were refused. If the reading fails, its error is kept in readBack and the
  // list of written cells stays valid.
  out.readBack = client.readConfig();
  return out;
}

}  // namespace monitor
