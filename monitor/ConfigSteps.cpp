#include "monitor/PollWorker.h"

#include <chrono>

#include "module/LocalTime.h"
#include "module/ModuleClient.h"
#include "module/WholeFile.h"

// The configuration's work on the worker's thread, each a step between two
// polls: the whole read ("读取全部"), the batch of writes ("写入修改", which
// may move the line to the module's new bus settings or address) and the
// offset calibration ("校准"). Each runs on the master with its own options
// and puts the poll's options back.
namespace monitor {

using modbus::Status;

namespace {

struct ChannelSetup {
  std::array<uint16_t, module::kChannels> types{};
  std::array<bool, module::kChannels> enabled{};
};

// What the log's units and empty cells stand on, as the configuration has it.
ChannelSetup setupOf(const module::ModuleConfig& c) {
  ChannelSetup s;
  for (size_t i = 0; i < s.types.size(); ++i) {
    s.types[i] = c.channels[i].typeCode;
    s.enabled[i] = c.channels[i].enabled;
  }
  return s;
}

}  // namespace

void PollWorker::readConfig() {
  post([this] {
    if (!master_) {
      listener_.configRead(modbus::makeError(Status::PortError, "not connected"));
      return;
    }
    master_->setOptions({.timeoutMs = responseTimeoutMs_});
    module::ModuleClient client(*master_, link_->station);
    auto r = client.readConfig();
    master_->setOptions(pollOptions());
    if (r) {
      const ChannelSetup s = setupOf(*r);
      channelSetupRead(s.types, s.enabled);
    }
    listener_.configRead(r);
  });
}

void PollWorker::calibrate(const commission::CalibrationOptions& options, const std::string& recordPath) {
  post([this, options, recordPath] {
    if (!master_) {
      commission::CalibrationRun run;
      run.error = modbus::makeError(Status::PortError, "not connected");
      listener_.calibrated(run, "");
      return;
    }
    // The record is known good before an offset is written.
    if (!recordPath.empty())
      if (auto t = module::checkAppendTarget(recordPath); !t) {
        listener_.calibrated(commission::CalibrationRun{}, t.error().message);
        return;
      }
    master_->setOptions({});
    module::ModuleClient client(*master_, link_->station);
    // The record names the port as qv64k-cli's --port does, so that a report
    // matches the calibration to its module by port and station too.
    commission::CalibrationOptions o = options;
    if (o.port.empty()) o.port = "COM" + std::to_string(link_->port);
    const commission::CalibrationRun run =
        commission::calibrate(client, clock_, o, module::isoTime(std::chrono::system_clock::now()));
    master_->setOptions(pollOptions());
    std::string recordError;
    if (!recordPath.empty() && !run.channels.empty())
      if (auto w = commission::appendRecord(recordPath, run.channels); !w) recordError = w.error().message;
    nextDue_ = Clock::now();
    listener_.calibrated(run, recordError);
  });
}

void PollWorker::writeCells(const module::ModuleConfig& want, const std::vector<Cell>& cells) {
  post([this, want, cells] {
    if (!master_) {
      CellWriteOutcome out;
      for (Cell c : cells) out.refused.emplace_back(c, modbus::makeError(Status::PortError, "not connected"));
      out.readBack = modbus::makeError(Status::PortError, "not connected");
      listener_.configWritten(out);
      return;
    }
    master_->setOptions({.timeoutMs = responseTimeoutMs_});
    module::ModuleClient client(*master_, link_->station);
    const modbus::LineSettings lineBefore = master_->line();
    CellWriteOutcome out = monitor::writeCells(client, want, cells, &stopBatch_);
    master_->setOptions(pollOptions());
    if (client.station() != link_->station || master_->line() != lineBefore) {
      if (bus_ && client.station() != link_->station) {
        // The module moved to another address: poll it there, in its place.
        for (int& st : link_->stations)
          if (st == link_->station) st = client.station();
        startBus();
      }
      link_->station = client.station();
      link_->line = master_->line();
      listener_.lineFollowed(link_->line, link_->station);
    }
    if (out.readBack) {
      const ChannelSetup s = setupOf(*out.readBack);
      channelSetupRead(s.types, s.enabled);
    }
    listener_.configWritten(out);
  });
}

}  // namespace monitor
