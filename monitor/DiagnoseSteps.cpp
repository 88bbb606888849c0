// The link doctor on the worker's line (DiagnosePage asks for it).
#include "diagnose/Doctor.h"
#include "texts/Catalogue.h"
#include "monitor/PollWorker.h"

namespace monitor {

void PollWorker::diagnose(int seconds) {
  post([this, seconds] {
    diagnose::DoctorSetup setup;
    if (!master_ || !link_) {
      diagnose::Diagnosis d;
      d.verdict = texts::both("Not connected: nothing was sent.");
      listener_.diagnosed(d);
      return;
    }
    setup.line = link_->line;
    setup.stations = link_->stations.empty() ? std::vector<int>{link_->station} : link_->stations;
    setup.durationUs = int64_t{seconds} * 1'000'000;
    // The master's own defaults, as qv64k-cli doctor uses them.
    master_->setOptions({});
    setup.timeoutMsInForce = static_cast<int>((master_->firstByteTimeoutUs() + 999) / 1000);
    diagnose::Recorder record;
    const int64_t start = clock_.nowUs();
    diagnose::poll(*master_, clock_, setup.stations, setup.durationUs, record, &stopBatch_);
    setup.durationUs = clock_.nowUs() - start;
    master_->setOptions(pollOptions());
    nextDue_ = Clock::now();
    listener_.diagnosed(diagnose::analyse(record, setup));
  });
}

}  // namespace monitor
