#include "module/WriteOutcome.h"

namespace module {

const char* stateText(SettingState s) {
  switch (s) {
    case SettingState::Written: return "written";
    case SettingState::PutBack: return "put back";
    case SettingState::NotPutBack: return "could not be put back";
  }
  return "?";
}

size_t WriteOutcome::count(SettingState s) const {
  size_t n = 0;
  for (const SettingOutcome& o : settings) n += o.state == s;
  return n;
}

std::vector<Difference> WriteOutcome::in(SettingState s) const {
  std::vector<Difference> out;
  for (const SettingOutcome& o : settings)
    if (o.state == s) out.push_back(o.setting);
  return out;
}

}  // namespace module
