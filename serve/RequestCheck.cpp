#include "serve/RequestCheck.h"

#include "codec/RegisterMap.h"
#include "modbus/Framing.h"
#include "module/ModuleConfig.h"

namespace serve {

namespace RM = RegisterMap;

namespace {

bool inBlock(uint16_t address, uint16_t base) { return address >= base && address < base + module::kChannels; }

bool isEnable(uint16_t address) { return inBlock(address, RM::kEnableBase); }

bool isCommand(uint16_t address) { return address == RM::kRestart || address == RM::kResetCommParams; }

// Whether a PC may write `address`: the commands and the configuration.
bool writable(uint16_t address) {
  module::ModuleConfig c;
  return isCommand(address) || module::setRegisterAt(c, address, 0);
}

// Whether the module takes `value` at a writable `address`.
bool takes(uint16_t address, uint16_t value) {
  // Commands: the one code each takes.
  if (address == RM::kRestart) return value == RM::kRestartValue;
  if (address == RM::kResetCommParams) return value == RM::kResetValue;
  // A configuration keeps an enable as a flag; the register takes 0 or 1.
  if (isEnable(address) && value > 1) return false;
  // The rest are checked as a configuration file's values are, in a
  // configuration that is otherwise the module's default.
  module::ModuleConfig c;
  module::setRegisterAt(c, address, value);
  return module::checkModuleValues(c, module::Scope::ChannelsAndComm).ok();
}

}  // namespace

bool moduleHasRegister(uint16_t a) {
  if (a < RM::kIdentityFirst + RM::kIdentityCount) return true;
  if (a >= RM::kStationAddress && a <= RM::kParity) return true;
  if (a == RM::kRestart || a == RM::kResetCommParams) return true;
  for (uint16_t base : {RM::kTemperatureBase, RM::kSensorTypeBase, RM::kOffsetBase, RM::kEnableBase,
                        RM::kBValueBase, RM::kKValueBase, RM::kResistanceBase})
    if (inBlock(a, base)) return true;
  return false;
}

uint8_t checkRequest(const LineRequest& r) {
  const uint32_t end = uint32_t{r.start} + r.count;  // one past the last register
  switch (r.function) {
    case 0x03:
      if (r.count < 1 || r.count > modbus::kMaxReadCount) return kIllegalValue;
      if (end > 0x10000) return kIllegalAddress;
      for (uint32_t a = r.start; a < end; ++a)
        if (!moduleHasRegister(static_cast<uint16_t>(a))) return kIllegalAddress;
      return 0;
    case 0x06:
    case 0x10: {
      const size_t most = r.function == 0x06 ? 1 : modbus::kMaxWriteCount;
      if (r.count < 1 || r.count > most || r.values.size() != r.count) return kIllegalValue;
      if (end > 0x10000) return kIllegalAddress;
      // Addresses first: a frame that names a register the PC may not
      // write is refused as such even when a value before it is also bad.
      for (uint32_t a = r.start; a < end; ++a)
        if (!writable(static_cast<uint16_t>(a))) return kIllegalAddress;
      for (size_t i = 0; i < r.values.size(); ++i)
        if (!takes(static_cast<uint16_t>(r.start + i), r.values[i])) return kIllegalValue;
      return 0;
    }
    default:
      return kIllegalFunction;
  }
}

}  // namespace serve
