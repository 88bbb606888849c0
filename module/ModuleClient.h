#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "modbus/Result.h"
#include "modbus/RtuMaster.h"
#include "module/ModuleConfig.h"
#include "module/ModuleMap.h"

namespace module {

using modbus::Result;

// Channel argument of the setters: 0..15, or every channel in one frame.
inline constexpr int kAllChannels = -1;

// What writeConfig did.
struct WriteReport {
  std::vector<Difference> written;  // every setting written, in order
  int frames = 0;                   // write frames sent
  bool commChanged = false;         // station or line settings changed (and were followed)
};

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

  // Writes what differs between the module and `want` (read first), in whole
  // 16-register frames for a block where more than one register differs and
  // single writes otherwise, then reads back and compares. With
  // Scope::ChannelsAndComm the bus settings follow the channels, each as a
  // single write; after each the master and this client switch to the new
  // setting, as the module does after its reply, and the read-back is made
  // at the new settings. Errors: BadInput (a setting the PC cannot follow:
  // 43000 bit/s, 1.5 stop bits; a bus-speed code without speed), line
  // errors, Exception, ReadBackDiffers (message names what differs).
  Result<WriteReport> writeConfig(const ModuleConfig& want, Scope scope);
  // What writeConfig would write, without writing: reads the module.
  Result<std::vector<Difference>> diff(const ModuleConfig& want, Scope scope);

  // Single settings, one frame each; channel 0..15 or kAllChannels (10 hex
  // frame with 16 equal values). Values are checked before anything is sent
  // (BadInput, message names the value and the range).
  Result<void> setSensorType(int channel, uint16_t code);  // code 0..255
  Result<void> setEnabled(int channel, bool on);
  Result<void> setOffsetTenths(int channel, int tenths);   // one channel; -32768..32767
  Result<void> setK(int channel, int value);               // -32768..65535, low 16 bits sent
  Result<void> setB(int channel, int value);               // -32768..65535
  // Bus parameters take effect after the module's reply. With `follow` the
  // master's line (or this client's station) then switches to match.
  Result<void> setModuleStation(int station, bool follow);  // 1..247
  Result<void> setBusSpeed(int baud, bool follow);           // a speed of the module but 43000
  Result<void> setStopBits(uint16_t code, bool follow);      // 0 one, 1 one and a half, 2 two
  Result<void> setParity(uint16_t code, bool follow);        // 0 none, 1 odd, 2 even
  // Writes the restart value to 0x0025; the module restarts after its reply.
  Result<void> restart();
  // Writes the reset value to 0x0109 (only taken within 2 s of power-up);
  // Ok when the module echoes it. The module is then 9600 8N1 station 1.
  Result<void> resetComm();

 private:
  Result<std::vector<uint16_t>> read(uint16_t start, uint16_t count);
  Result<void> write(uint16_t address, uint16_t value);
  Result<void> writeAll(uint16_t base, uint16_t value);
  Result<void> writeChannel(int channel, uint16_t base, uint16_t value);
  Result<void> followComm(uint16_t address, uint16_t value);

  modbus::RtuMaster& master_;
  uint8_t station_;
};

}  // namespace module
