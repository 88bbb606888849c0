#include "module/ModuleClient.h"

namespace module {

using modbus::makeError;
using modbus::Status;

// Work in progress: the calls below are being filled in.
Result<Identity> ModuleClient::readIdentity() { return makeError(Status::BadInput, "not implemented yet"); }
Result<std::array<Temperature, kChannels>> ModuleClient::readTemperatures() { return makeError(Status::BadInput, "not implemented yet"); }
Result<Temperature> ModuleClient::readTemperature(int) { return makeError(Status::BadInput, "not implemented yet"); }
Result<Temperature> ModuleClient::readModuleTemperature() { return makeError(Status::BadInput, "not implemented yet"); }
Result<uint16_t> ModuleClient::readRandomId() { return makeError(Status::BadInput, "not implemented yet"); }
Result<std::array<uint16_t, kChannels>> ModuleClient::readResistances() { return makeError(Status::BadInput, "not implemented yet"); }
Result<CommConfig> ModuleClient::readComm() { return makeError(Status::BadInput, "not implemented yet"); }
Result<ModuleConfig> ModuleClient::readConfig() { return makeError(Status::BadInput, "not implemented yet"); }
Result<WriteReport> ModuleClient::writeConfig(const ModuleConfig&, Scope) { return makeError(Status::BadInput, "not implemented yet"); }
Result<std::vector<Difference>> ModuleClient::diff(const ModuleConfig&, Scope) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setSensorType(int, uint16_t) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setEnabled(int, bool) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setOffsetTenths(int, int) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setK(int, int) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setB(int, int) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setModuleStation(int, bool) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setBusSpeed(int, bool) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setStopBits(uint16_t, bool) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::setParity(uint16_t, bool) { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::restart() { return makeError(Status::BadInput, "not implemented yet"); }
Result<void> ModuleClient::resetComm() { return makeError(Status::BadInput, "not implemented yet"); }

}  // namespace module
