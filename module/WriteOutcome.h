#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "modbus/Result.h"
#include "module/ModuleConfig.h"

// What a job that writes settings to one module did, as data: every setting
// it changed and what became of it, the frames it took and the error that
// stopped it. Renderers (text, JSON, reports) say it; nothing here prints.
namespace module {

enum class SettingState {
  Written,     // written (and, when the job went through, read back equal)
  PutBack,     // written, then the job failed and the value read before is back
  NotPutBack,  // the job failed and the module may still hold this run's value
};

// "written", "put back", "could not be put back".
const char* stateText(SettingState s);

struct SettingOutcome {
  Difference setting;  // have: the value before the job; want: what it wrote
  SettingState state = SettingState::Written;
};

struct WriteOutcome {
  int station = 0;
  std::vector<SettingOutcome> settings;  // in the order written
  int frames = 0;                        // write frames sent (put-backs included)
  int registers = 0;                     // registers those frames carried
  bool commChanged = false;              // station or line settings changed (and were followed)
  modbus::Error error;                   // status Ok: written and read back equal

  bool ok() const { return error.status == modbus::Status::Ok; }
  size_t count(SettingState s) const;
  // The settings in state `s`.
  std::vector<Difference> in(SettingState s) const;
};

// One line per setting: "CH1 type K: written", "CH1 type: put back to
// PT100", "CH3 k: could not be put back to 1000 (the module may hold 1)".
std::vector<std::string> settingLines(const WriteOutcome& w);
// "2 settings written, 1 setting put back"; empty when nothing was changed.
std::string summary(const WriteOutcome& w);

}  // namespace module
