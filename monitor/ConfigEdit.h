#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/Result.h"
#include "module/ModuleClient.h"
#include "module/ModuleConfig.h"

// The configuration table apart from its widget: the configuration as last
// read, the values shown (read values with the user's edits), which cells
// differ from the module and which did not read back as written.
namespace monitor {

enum class Field { Type, Enabled, Offset, K, B, Station, BusSpeed, StopBits, Parity };
inline constexpr Field kChannelFields[] = {Field::Type, Field::Enabled, Field::Offset, Field::K, Field::B};
inline constexpr Field kModuleFields[] = {Field::Station, Field::BusSpeed, Field::StopBits, Field::Parity};

// A cell: a channel field (channel 0..15) or a module field (channel -1).
struct Cell {
  int channel = -1;
  Field field = Field::Station;
  bool operator==(const Cell&) const = default;
  bool isModule() const { return channel < 0; }
};

// "CH3 偏移值", "波特率".
std::string cellName(Cell c);
// The register value of a cell in `cfg`, and setting it.
uint16_t cellValue(const module::ModuleConfig& cfg, Cell c);
void setCellValue(module::ModuleConfig& cfg, Cell c, uint16_t value);
// A register value as the table shows it: "K", "开启", "-0.5", "9600", "none".
std::string valueText(Cell c, uint16_t value);
// The entries a drop-down cell offers (empty for typed cells).
std::vector<std::string> choices(Field f);
// The user's text as a register value. Errors: BadInput, the message names
// the cell and what is allowed ("CH3 偏移值: 请输入 -12.8 到 12.7 之间的数").
modbus::Result<uint16_t> parseCell(Cell c, std::string_view text);

class ConfigEdit {
 public:
  // The configuration as read by "读取全部": edits and marks are dropped.
  void setRead(const module::ModuleConfig& cfg);
  // The values of a file, shown as edits against what was read, once every
  // value is one the table takes from typing (the module's ranges, the
  // speeds the monitor can follow); otherwise nothing changes. Errors:
  // BadInput, parseCell's message for the first cell refused.
  modbus::Result<void> load(const module::ModuleConfig& fromFile);
  // Back to what was read.
  void revert();

  bool hasValues() const { return shown_.has_value(); }
  bool hasRead() const { return read_.has_value(); }
  // The values shown (only when hasValues()).
  const module::ModuleConfig& shown() const { return *shown_; }

  // Errors: BadInput (parseCell's message); the cell keeps its value.
  modbus::Result<void> setText(Cell c, std::string_view text);
  std::string text(Cell c) const;  // empty when nothing is shown
  // Shown differently from what was read (every shown cell before a read).
  bool edited(Cell c) const;
  // Written but read back otherwise, or the write was refused.
  bool mismatch(Cell c) const;
  // What the module held after the write, for a mismatched cell.
  std::optional<std::string> readBackText(Cell c) const;
  std::vector<Cell> editedCells() const;

  // After "写入修改": `written` were sent, `refused` were not taken, and
  // `readBack` is the configuration read afterwards (nullopt when reading
  // failed: every cell sent is then marked).
  void afterWrite(const std::vector<Cell>& written, const std::vector<Cell>& refused,
                  const std::optional<module::ModuleConfig>& readBack);

 private:
  std::optional<module::ModuleConfig> read_;
  std::optional<module::ModuleConfig> shown_;
  std::vector<Cell> mismatched_;
};

// Every cell of the table, channels first (row by row), then the module's.
std::vector<Cell> allCells();

// Writes each of `cells` of `want` with its own request (module fields last,
// the client following new bus settings), then reads the whole
// configuration back. The cells refused come back with the reason. At the
// first "no answer" (or a port error) the module is gone: the rest of the
// batch is not sent, nor the read-back. `stop`, when set, is checked
// between requests: the rest is left too.
struct CellWriteOutcome {
  std::vector<Cell> written;
  std::vector<std::pair<Cell, modbus::Error>> refused;
  std::vector<Cell> notWritten;  // left out, in the order they would have gone
  modbus::Result<module::ModuleConfig> readBack = modbus::makeError(modbus::Status::NoAnswer, "not read");
};
CellWriteOutcome writeCells(module::ModuleClient& client, const module::ModuleConfig& want,
                            const std::vector<Cell>& cells, const std::atomic<bool>* stop = nullptr);

}  // namespace monitor
