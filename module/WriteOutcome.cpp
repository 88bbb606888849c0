/*
 * Turns the recorded outcome of a settings job into counts, lists and text. The summary takes its
 * words from stateText, while settingLines words each state itself, so a new state has to be added
 * to both switches and to the loop in summary.
 */
#include "module/WriteOutcome.h"

namespace module {

const char* stateText(SettingState s) {
  switch (s) {
    case SettingState::Written: return "written";
    case SettingState::PutBack: return "put back";
    case SettingState::NotPutBack: return "could not be put back";
  }
  // Reached only by a value outside the enum.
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

std::vector<std::string> settingLines(const WriteOutcome& w) {
  std::vector<std::string> lines;
  for (const SettingOutcome& s : w.settings) {
    const Difference& d = s.setting;
    // Channels count from zero here, so channel 0 prints as "CH1"; a negative one leaves the bare
    // field name.
    const std::string name = (d.channel >= 0 ? "CH" + std::to_string(d.channel + 1) + " " : std::string()) + d.field;
    switch (s.state) {
      case SettingState::Written: lines.push_back(name + " " + d.want + ": written"); break;
      case SettingState::PutBack: lines.push_back(name + ": put back to " + d.have); break;
      case SettingState::NotPutBack:
        lines.push_back(name + ": could not be put back to " + d.have + " (the module may hold " + d.want + ")");
        break;
    }
  }
  return lines;
}

std::string summary(const WriteOutcome& w) {
  std::string s;
  // This list fixes the order of the text, whatever order the settings were written in; states
  // with no setting are left out.
  for (SettingState st : {SettingState::Written, SettingState::PutBack, SettingState::NotPutBack}) {
    const size_t n = w.count(st);
    if (n == 0) continue;
    s += (s.empty() ? "" : ", ") + std::to_string(n) + (n == 1 ? " setting " : " settings ") + stateText(st);
  }
  return s;
}

}  // namespace module
