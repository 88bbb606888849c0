#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "modbus/Result.h"
#include "modbus/RtuMaster.h"
#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"
#include "module/WriteOutcome.h"

namespace module {

using modbus::Result;

// Channel argument of the setters: 0..15, or every channel in one frame.
inline constexpr int kAllChannels = -1;

// One module at one station, spoken to through a master whose port is open.
// Every call is a few whole transactions; errors come back as values
// (modbus::Error), with the master's last transaction kept for detail.
class ModuleClient {
 public:
  ModuleClient(modbus::RtuMaster& master, uint8_t station) : master_(master), station_(station) {}

  uint8_t station() const { return station_; }
  void setStation(uint8_t s) { station_ = s; }
  modbus::RtuMaster& master() { return master_; }

  // Registers 0..4 in one frame.
  Result<Identity> readIdentity();
  // CH1..CH16 in one frame.
  Result<std::array<Temperature, kChannels>> readTemperatures();
  // Errors: BadInput for a channel outside 0..15.
  Result<Temperature> readTemperature(int channel);
  // Not on QV19P (exception 02).
  Result<Temperature> readModuleTemperature();
  Result<uint16_t> readRandomId();
  Result<std::array<uint16_t, kChannels>> readResistances();
  // CH1..CH16 sensor-type codes, and channel enables, one frame each.
  Result<std::array<uint16_t, kChannels>> readSensorTypes();
  Result<std::array<bool, kChannels>> readEnables();
  // One channel's, one register each. Errors: BadInput for a channel outside 0..15.
  Result<uint16_t> readSensorType(int channel);
  Result<bool> readEnabled(int channel);
  Result<CommConfig> readComm();
  // The whole configuration: the bus settings and five 16-register frames.
  Result<ModuleConfig> readConfig();

  // Writes what differs between the module and `want` (read first): only
  // registers that differ, each run of adjacent differing registers in one
  // frame (10 hex for two or more, 06 for one). With Scope::ChannelsAndComm
  // the bus settings follow the channels, each as a single write; after each
  // the master and this client switch to the new setting, as the module does
  // after its reply. Then the whole configuration and the bus settings are
  // read back (at the new settings) and compared.
  // Nothing is sent for a value the module would refuse (checkModuleValues:
  // error BadInput). When the module refuses a write part-way (exception,
  // silence), what this call changed is written back to the values read
  // before and read back: the outcome says per setting written, put back or
  // could not be put back, and its error is the refusal. Errors: BadInput,
  // line errors, Exception, ReadBackDiffers (message names what differs).
  WriteOutcome writeConfig(const ModuleConfig& want, Scope scope);
  // What writeConfig would write, without writing: reads the module.
  // Errors: BadInput (checkModuleValues, nothing sent), line errors.
  Result<std::vector<Difference>> diff(const ModuleConfig& want, Scope scope);
  // Whether a module answers at `station` on `line` (one read of the
  // identity; the port goes back to its line after it). Any valid frame or
  // a garbled one counts: something is there. Errors: PortError, BadInput.
  Result<bool> answersAt(uint8_t station, const modbus::LineSettings& line);

  // Single settings, one frame each; channel 0..15 or kAllChannels (10 hex
  // frame with 16 equal values). Values are checked against what the module
  // takes before anything is sent (BadInput, message names the value and
  // the range).
  Result<void> setSensorType(int channel, uint16_t code);  // a code of the table
  Result<void> setEnabled(int channel, bool on);
  Result<void> setOffsetTenths(int channel, int tenths);   // one channel; -128..127 (-12.8..12.7)
  Result<void> setK(int channel, int value);               // 0..65535
  Result<void> setB(int channel, int value);               // 0..65535
  // Bus parameters take effect after the module's reply. With `follow` the
  // master's line (or this client's station) then switches to match.
  Result<void> setModuleStation(int station, bool follow);  // 1..247
  Result<void> setBusSpeed(int baud, bool follow);           // a speed of the module but 43000
  Result<void> setStopBits(uint16_t code, bool follow);      // 0 one, 1 one and a half, 2 two
  Result<void> setParity(uint16_t code, bool follow);        // 0 none, 1 odd, 2 even
  // Writes the restart value to 0x0025; the module restarts after its reply.
  // Sent once, never retried: NoAnswer or BadCrc means the echo was lost,
  // not that the module did not restart.
  Result<void> restart();
  // Writes the reset value to 0x0109 (only taken within 2 s of power-up);
  // Ok when the module echoes it. The module is then 9600 8N1 station 1.
  // Sent once, as restart().
  Result<void> resetComm();

 private:
  Result<std::vector<uint16_t>> read(uint16_t start, uint16_t count);
  Result<void> write(uint16_t address, uint16_t value);
  Result<void> writeAll(uint16_t base, uint16_t value);
  Result<void> writeChannel(int channel, uint16_t base, uint16_t value);
  Result<void> followComm(uint16_t address, uint16_t value);
  // One run of adjacent registers: 06 for one, 10 hex for more.
  Result<void> writeRun(uint16_t start, std::span<const uint16_t> values, WriteOutcome& out);
  // After a refusal part-way: `attempted` (what this job sent, channels and
  // bus settings) back to `before`, then read back; sets out.settings.
  void putBack(const ModuleConfig& before, const std::vector<Difference>& attempted, size_t confirmed,
               const modbus::LineSettings& lineBefore, uint8_t stationBefore, WriteOutcome& out);

  modbus::RtuMaster& master_;
  uint8_t station_;
};

}  // namespace module
