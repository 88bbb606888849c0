/*
 * Takes each module of a plan through find, address, configure, identify, read and check, and
 * records the outcome as data for reports. commissionPlan walks the modules in plan order and
 * hands each to commissionModule, which fills one ModuleResult and returns at the first step that
 * fails. Modules share the bus master, its line setting and newTakenBy, the label of the dry-run
 * module that has claimed the new one at station 1. Expected model and identifier are compared
 * before the configuration is written, so the wrong hardware is left unconfigured. Failure texts
 * are built in English and Chinese from the same facts.
 */
#include "commission/Commission.h"

#include <algorithm>

namespace commission {

using modbus::Error;
using modbus::makeError;
using modbus::Status;
using module::ModuleClient;

// Fixed English keys, independent of the report language; stepText gives the wording for readers.
// The switch has no default, so a compiler with switch warnings on can point out a step added to
// the enum but not here.
const char* stepName(Step s) {
  switch (s) {
    case Step::Find: return "find";
    case Step::Address: return "address";
    case Step::Configure: return "configure";
    case Step::Identity: return "identity";
    case Step::Readings: return "readings";
    case Step::Checks: return "checks";
  }
  return "?";
}

const char* stepText(Step s, texts::Language l) {
  switch (s) {
    case Step::Find: return texts::Msg("finding the module").in(l);
    case Step::Address: return texts::Msg("setting the station").in(l);
    case Step::Configure: return texts::Msg("writing the configuration").in(l);
    case Step::Identity: return texts::Msg("reading the identity").in(l);
    case Step::Readings: return texts::Msg("reading the temperatures").in(l);
    case Step::Checks: return texts::Msg("checks").in(l);
  }
  return "?";
}
const char* stepNameZh(Step s) { return stepText(s, texts::Language::Chinese); }

// Keyed by the names checkModule gives its results, so a check renamed there must be renamed here
// too. An unknown name is not an error: it gets the general word for a check.
const char* checkText(const std::string& name, texts::Language l) {
  if (name == "model") return texts::Msg("model").in(l);
  if (name == "random_id") return texts::Msg("random identifier").in(l);
  if (name == "fault") return texts::Msg("sensor fault").in(l);
  if (name == "disabled") return texts::Msg("channel disabled").in(l);
  if (name == "range") return texts::Msg("reading range").in(l);
  if (name == "stuck") return texts::Msg("reading unchanged").in(l);
  return texts::Msg("check").in(l);
}
const char* checkNameZh(const std::string& name) { return checkText(name, texts::Language::Chinese); }

const char* changeStateName(SettingChange::State s) {
  switch (s) {
    case SettingChange::State::WouldWrite: return "would write";
    case SettingChange::State::Written: return "written";
    case SettingChange::State::PutBack: return "put back";
    case SettingChange::State::NotPutBack: return "could not be put back";
  }
  return "?";
}

// Follows changeStateName except for NotPutBack, where the reader is also told that the module may
// still hold the new value.
const char* changeStateText(SettingChange::State s, texts::Language l) {
  switch (s) {
    case SettingChange::State::WouldWrite: return texts::Msg("would write").in(l);
    case SettingChange::State::Written: return texts::Msg("written").in(l);
    case SettingChange::State::PutBack: return texts::Msg("put back").in(l);
    case SettingChange::State::NotPutBack: return texts::Msg("could not be put back (the module may keep the new value)").in(l);
  }
  return "?";
}
const char* changeStateZh(SettingChange::State s) { return changeStateText(s, texts::Language::Chinese); }

// The address move of a new module is reported on its own through readdressed, so it is not
// counted as a setting. A module moved from 1 to 5 with three other settings written gives 3 for
// Written, not 4. Without readdressed, a station change counts like the others.
size_t ModuleResult::settingsIn(SettingChange::State s) const {
  return static_cast<size_t>(std::count_if(changes.begin(), changes.end(), [&](const SettingChange& c) {
    return c.state == s && !(readdressed && c.setting.field == "station" && c.setting.have == "1");
  }));
}

const char* outcomeName(const ModuleResult& m, bool dryRun) {
  switch (m.state) {
    case ModuleResult::State::Passed: return dryRun ? "dry run" : "passed";
    case ModuleResult::State::Failed: return "failed";
    case ModuleResult::State::NotReached: return "not reached";
  }
  return "?";
}

// Modules not reached count against it, so an interrupted run with modules left over is not a
// pass. An empty list gives true.
bool CommissionResult::allPassed() const {
  return std::all_of(modules.begin(), modules.end(), [](const ModuleResult& m) { return m.passed(); });
}

namespace {

// Channels are held from 0 and shown from 1: {0, 3} becomes "CH1, CH4".
std::string chList(const std::vector<int>& chs) {
  std::string s;
  for (int c : chs) s += (s.empty() ? "CH" : ", CH") + std::to_string(c + 1);
  return s;
}

// "CH1-15", "CH1-2, CH4-16": ascending channels 0..15 in runs.
std::string chRuns(const std::vector<int>& chs) {
  std::string s;
  for (size_t i = 0; i < chs.size();) {
    // i is the start of a run and j its last member. For {0, 1, 3}, j stops at index 1 because 3
    // does not follow 1, giving "CH1-2"; i then moves to index 2 and adds ", CH4". Unsorted input
    // would break up the runs.
    size_t j = i;
    while (j + 1 < chs.size() && chs[j + 1] == chs[j] + 1) ++j;
    s += (s.empty() ? "CH" : ", CH") + std::to_string(chs[i] + 1);
    if (j > i) s += "-" + std::to_string(chs[j] + 1);
    i = j + 1;
  }
  return s;
}

// Why a step failed, in English (the error, as --json and the JSON report
// give it) and as a Chinese report says it, made from the same facts.
struct Reason {
  Error error;
  std::string zh;
};

// `e` while doing `what`: "no answer at station 5: <e>".
Reason during(Error e, const texts::Both& what) {
  Error zh = e;
  zh.message = what.zh + "：" + e.message;
  e.message = what.en + ": " + e.message;
  return {std::move(e), modbus::describeChinese(zh)};
}

// `e`, and what it means here: "<e>; no new module at station 1 either".
Reason then(Error e, const texts::Both& what) {
  Error zh = e;
  zh.message = e.message + "；" + what.zh;
  e.message += "; " + what.en;
  return {std::move(e), modbus::describeChinese(zh)};
}

// For failures decided here rather than returned by a bus call: there is no lower error to quote,
// so the caller picks the status.
Reason reason(Status s, const texts::Both& what) {
  return {makeError(s, what.en), modbus::describeChinese(makeError(s, what.zh))};
}

// Leaves everything else in the result alone, so whatever was read or written before the failure
// still reaches the report. Returning the result lets callers fail and return in one statement.
// errorZh stays empty here, which tells a report to derive the Chinese from the error itself.
ModuleResult& failAt(ModuleResult& r, Step step, Error e) {
  r.state = ModuleResult::State::Failed;
  r.failedStep = step;
  r.error = std::move(e);
  return r;
}

// For steps that add words of their own: the Chinese text has to be kept, since it cannot be
// derived from the English error afterwards.
ModuleResult& failAt(ModuleResult& r, Step step, Reason why) {
  failAt(r, step, std::move(why.error));
  r.errorZh = std::move(why.zh);
  return r;
}

// The module of the plan is not at its station: the one new module at 1?
// True when `client` now speaks to it (at its target station, or at 1 in a
// dry run); else `r` holds the failure.
// The random identifier and the whole configuration, for the report. False
// once `r` has failed.
bool readRecord(ModuleClient& client, ModuleResult& r) {
  // The identifier is stored before the configuration is read, so it is still reported when the
  // second read fails. Both failures count as the Identity step.
  auto rid = client.readRandomId();
  if (!rid) {
    failAt(r, Step::Identity, rid.error());
    return false;
  }
  r.randomId = *rid;
  auto cfg = client.readConfig();
  if (!cfg) {
    failAt(r, Step::Identity, cfg.error());
    return false;
  }
  r.config = *cfg;
  return true;
}

// Goes from the cheapest refusal to the first write: plan rules, then two reads at station 1, then
// the expected model and identifier, then whether the target station is free. Only after all of
// these is the address changed, so an earlier failure leaves the module at 1. In a real run the
// client already points at the target station and needs no change.
bool takeNewModule(modbus::RtuMaster& master, const Plan& plan, const PlanModule& pm, const Error& notFound,
                   bool dryRun, std::string& newTakenBy, ModuleClient& client, ModuleResult& r) {
  using texts::both;
  const texts::Both here = both("no answer at station %1", pm.station);
  // With station 1 in the plan, a module answering there may be that one, and moving it would take
  // it away from its own entry.
  if (std::any_of(plan.modules.begin(), plan.modules.end(), [](const PlanModule& m) { return m.station == 1; })) {
    failAt(r, Step::Find, then(notFound, both("station 1 is a module of the plan, not taken for a new one")));
    return false;
  }
  // A real run moves the module off station 1, so the next missing one can find another new module
  // there. A dry run moves nothing, and without this test the same module would be promised to
  // several plan entries.
  if (!newTakenBy.empty()) {  // a dry run: the module at 1 stays there
    failAt(r, Step::Find, then(notFound, both("the new module at station 1 would go to %1", newTakenBy)));
    return false;
  }
  ModuleClient at1(master, 1);
  auto id = at1.readIdentity();
  if (!id) {
    // Silence means there is no new module, so the original error is kept and extended. Any other
    // error means something did answer at 1, and that newer error is reported instead.
    if (id.status() == Status::NoAnswer) failAt(r, Step::Find, then(notFound, both("no new module at station 1 either")));
    else
      failAt(r, Step::Find,
             during(id.error(), both("%1; station 1 answers garbled: more than one new module? connect one at a time", here)));
    return false;
  }
  // A second, different request: two modules at 1 rarely both come through clean.
  auto rid = at1.readRandomId();
  if (!rid) {
    failAt(r, Step::Find, during(rid.error(), both("%1; station 1 answered once, then not: more than one new module?", here)));
    return false;
  }
  // Tested while the module is still at station 1: a mismatch found after the move would leave the
  // wrong module on the planned station.
  if (pm.checks.model && id->model != *pm.checks.model) {
    failAt(r, Step::Find, reason(Status::ReadBackDiffers,
                                 both("%1; the new module at station 1 is a %2, the plan expects %3: not taken", here,
                                      id->model, *pm.checks.model)));
    return false;
  }
  if (pm.checks.randomId && *rid != *pm.checks.randomId) {
    failAt(r, Step::Find,
           reason(Status::ReadBackDiffers,
                  both("%1; the new module at station 1 has random identifier %2, the plan expects %3: not taken", here,
                       *rid, *pm.checks.randomId)));
    return false;
  }
  module::Difference d{-1, "station", "1", std::to_string(pm.station), 0x001E, static_cast<uint16_t>(pm.station)};
  // The client is turned to station 1 because the module stays there; the identity check and the
  // diff that follow would otherwise ask an empty station.
  if (dryRun) {
    r.readdressed = true;
    r.changes.push_back({d, SettingChange::State::WouldWrite});
    client.setStation(1);
    newTakenBy = pm.label;
    return true;
  }
  // The clash rule of the module client: something answering at the target,
  // even garbled, keeps the new module where it is.
  auto taken = at1.answersAt(static_cast<uint8_t>(pm.station), master.line());
  // Three outcomes: the probe itself failed, the station is occupied, or it is free. Only the last
  // goes on to the write, since two modules on one station would answer over each other.
  if (!taken) {
    failAt(r, Step::Address, taken.error());
    return false;
  }
  if (*taken) {
    failAt(r, Step::Address,
           reason(Status::BadInput, both("station %1 answers now: the new module stays at 1", pm.station)));
    return false;
  }
  auto set = at1.setModuleStation(pm.station, true);
  if (!set) {
    failAt(r, Step::Address, during(set.error(), texts::both("station 1 to %1", pm.station)));
    return false;
  }
  // This client was built for the target station, so an answer here proves that the move took
  // effect.
  auto again = client.readIdentity();
  if (!again) {
    failAt(r, Step::Address, during(again.error(), texts::both("no answer at the new station %1", pm.station)));
    return false;
  }
  // Only once the module answers at its new station: a report never says
  // "address given" for a change that failed.
  r.readdressed = true;
  r.changes.push_back({d, SettingChange::State::Written});
  return true;
}

// Runs the steps for one module and returns its result whether it passed or failed. newTakenBy is
// carried between calls by commissionPlan and is set only in a dry run.
ModuleResult commissionModule(modbus::RtuMaster& master, modbus::LineClock& clock, const Plan& plan,
                              const PlanModule& pm, const CommissionOptions& o, std::string& newTakenBy) {
  ModuleResult r;
  r.label = pm.label;
  r.station = pm.station;
  ModuleClient client(master, static_cast<uint8_t>(pm.station));

  auto id = client.readIdentity();
  if (!id) {
    // Only silence lets a new module stand in. A garbled or refused answer means the station is in
    // use, and moving another module onto it would cause a clash.
    if (id.status() != Status::NoAnswer) {
      failAt(r, Step::Find, during(id.error(), texts::both("station %1", pm.station)));
      return r;
    }
    if (!takeNewModule(master, plan, pm, id.error(), o.dryRun, newTakenBy, client, r)) return r;
  }

  // Another module than the plan's is not configured: model and identifier
  // are checked before anything is written.
  if (pm.checks.model || pm.checks.randomId) {
    // A separate result holds these early reads, so that on success the report's identity comes
    // from the reads made after writing.
    ModuleResult seen;
    auto who = client.readIdentity();
    if (!who) return failAt(r, Step::Identity, who.error());
    seen.identity = *who;
    auto rid = client.readRandomId();
    if (!rid) return failAt(r, Step::Identity, rid.error());
    seen.randomId = *rid;
    std::vector<CheckResult> pre;
    // The early result has no readings and no configuration, so the channel checks say nothing
    // useful yet; only the two identity checks are kept.
    for (CheckResult& c : checkModule(pm, seen))
      if (c.name == "model" || c.name == "random_id") pre.push_back(std::move(c));
    if (!std::all_of(pre.begin(), pre.end(), [](const CheckResult& c) { return c.pass; })) {
      r.identity = seen.identity;
      r.randomId = seen.randomId;
      r.checks = std::move(pre);
      // A mismatch is a check that did not pass, not a bus error, so error stays empty and the
      // checks carry the explanation.
      r.state = ModuleResult::State::Failed;
      r.failedStep = Step::Identity;
      return r;
    }
  }

  // A dry run ends here: it lists the differences and takes no readings. Passed then only means
  // that the module was found and could be compared, which outcomeName shows as "dry run".
  if (o.dryRun) {
    auto d = client.diff(pm.config, module::Scope::ChannelsAndComm);
    if (!d) {
      failAt(r, Step::Configure, d.error());
      return r;
    }
    // takeNewModule has already listed the move from station 1. The diff sees the module still at
    // 1 and would list it a second time.
    for (const module::Difference& x : *d)
      if (!(r.readdressed && x.field == "station")) r.changes.push_back({x, SettingChange::State::WouldWrite});
    r.state = ModuleResult::State::Passed;
    return r;
  }

  // The outcomes are copied before success is tested, so a failed write still reports which
  // settings were written, put back or left changed.
  module::WriteOutcome w = client.writeConfig(pm.config, module::Scope::ChannelsAndComm);
  for (const module::SettingOutcome& s : w.settings)
    r.changes.push_back({s.setting, s.state == module::SettingState::Written  ? SettingChange::State::Written
                                    : s.state == module::SettingState::PutBack ? SettingChange::State::PutBack
                                                                               : SettingChange::State::NotPutBack});
  if (!w.ok()) return failAt(r, Step::Configure, w.error);
  r.configured = true;

  auto ident = client.readIdentity();
  if (!ident) return failAt(r, Step::Identity, ident.error());
  r.identity = *ident;
  if (!readRecord(client, r)) return r;

  auto readings = takeReadings(client, clock, o.samples, o.intervalMs);
  if (!readings) return failAt(r, Step::Readings, readings.error());
  r.readings = std::move(*readings);

  // By now the result holds identity, identifier, configuration and readings, so every check has
  // its input.
  r.checks = checkModule(pm, r);
  const bool ok = std::all_of(r.checks.begin(), r.checks.end(), [](const CheckResult& c) { return c.pass; });
  if (ok) {
    r.state = ModuleResult::State::Passed;
  } else {
    r.state = ModuleResult::State::Failed;
    r.failedStep = Step::Checks;
  }
  return r;
}

}  // namespace

modbus::Result<std::vector<Readings>> takeReadings(ModuleClient& client, modbus::LineClock& clock, int samples,
                                                  int intervalMs) {
  std::vector<Readings> out;
  for (int i = 0; i < samples; ++i) {
    // Waits only between readings: 5 samples at 200 ms make four waits of 200000 microseconds.
    // Widening before the multiplication keeps a long interval from overflowing int. Zero samples
    // give an empty list, not an error.
    if (i > 0 && intervalMs > 0) clock.waitUs(static_cast<int64_t>(intervalMs) * 1000);
    auto t = client.readTemperatures();
    // One failed reading drops those before it; the message says which one failed, counted from 1.
    if (!t) return during(t.error(), texts::both("reading %1 of %2", i + 1, samples)).error;
    out.push_back(*t);
  }
  return out;
}

namespace {

// A check with its detail and criterion in both languages.
CheckResult check(std::string name, bool pass, const texts::Both& detail, std::vector<int> channels,
                  const texts::Both& criterion) {
  // Filled by position, so the order must match the members of CheckResult. Most are strings, and
  // a swap of two would still compile.
  return {std::move(name), pass, detail.en, std::move(channels), criterion.en, detail.zh, criterion.zh};
}

}  // namespace

// Accepts a partly filled result, as the check before writing needs. A missing identity or
// identifier shows as "?" and fails its check when the plan expects a value; a missing
// configuration skips the test for disabled channels.
std::vector<CheckResult> checkModule(const PlanModule& pm, const ModuleResult& seen) {
  using texts::appended;
  using texts::both;
  std::vector<CheckResult> out;
  if (pm.checks.model) {
    const std::string got = seen.identity ? seen.identity->model : "?";
    out.push_back(check("model", got == *pm.checks.model, both("module %1, plan %2", got, *pm.checks.model), {},
                        both("model %1", *pm.checks.model)));
  }
  if (pm.checks.randomId) {
    const std::string got = seen.randomId ? std::to_string(*seen.randomId) : "?";
    out.push_back(check("random_id", seen.randomId == pm.checks.randomId,
                        both("module %1, plan %2", got, *pm.checks.randomId), {},
                        both("random identifier %1", *pm.checks.randomId)));
  }

  const size_t n = seen.readings.size();
  std::vector<int> disabled, faulty, outside, stuck;
  texts::Both outsideDetail, faultDetail;
  size_t moving = 0;
  std::vector<int> steady;  // enabled, no fault, the same in every reading
  bool anyRange = false;
  // The channels of each range, and the lowest and highest reading judged.
  struct Judged {
    Range range;
    std::vector<int> channels, outside;
    std::optional<int> lo, hi;
    size_t count = 0, outsideCount = 0;
  };
  std::vector<Judged> judged;
  for (int ch = 0; ch < module::kChannels; ++ch) {
    const size_t c = static_cast<size_t>(ch);
    // Channels the plan leaves off are not judged at all. One that the plan enables but the module
    // has off is reported as disabled only, so that one cause does not also show up as a fault or
    // a range failure.
    if (!pm.config.channels[c].enabled) continue;
    if (seen.config && !seen.config->channels[c].enabled) {
      disabled.push_back(ch);
      continue;
    }
    size_t faults = 0;
    std::vector<int> values;
    for (const Readings& rd : seen.readings) {
      if (rd[c].fault()) ++faults;
      else values.push_back(rd[c].tenths);
    }
    // A fault in some readings does not discard the rest: the good values are still judged against
    // the range. The channel is left out of the comparison of moving and steady ones, though.
    if (faults > 0) {
      faulty.push_back(ch);
      faultDetail = appended(faultDetail, both("CH%1: fault in %2 of %3 readings", ch + 1, faults, n));
    }
    if (const auto range = pm.checks.rangeOf(ch)) {
      anyRange = true;
      // Channels with equal ranges share one entry, so the report can state a range once for all
      // of them. The iterator is taken again from insert, because growing the vector invalidates
      // the old one.
      auto g = std::find_if(judged.begin(), judged.end(), [&](const Judged& j) { return j.range == *range; });
      if (g == judged.end()) g = judged.insert(judged.end(), Judged{*range, {}, {}, {}, {}, 0, 0});
      g->channels.push_back(ch);
      for (int v : values) {
        // value_or makes the first value both lowest and highest: 120 sets both to 120, and a
        // following 118 lowers only lo.
        g->lo = std::min(v, g->lo.value_or(v));
        g->hi = std::max(v, g->hi.value_or(v));
        // The comparison adds 0 or 1. Both limits belong to the range: with 100..150 in tenths,
        // 150 passes and 151 is counted.
        g->outsideCount += v < range->lo || v > range->hi;
      }
      g->count += values.size();
      const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
      // The test for empty comes first because the iterators must not be dereferenced when every
      // reading was a fault.
      if (!values.empty() && (*lo < range->lo || *hi > range->hi)) {
        outside.push_back(ch);
        g->outside.push_back(ch);
        // One value stands for the channel, and the low side wins when both limits are crossed: 95
        // and 160 against 100..150 names 95.
        const int bad = *lo < range->lo ? *lo : *hi;
        outsideDetail = appended(outsideDetail, both("CH%1: %2 outside %3..%4", ch + 1, module::tenthsText(bad),
                                                     module::tenthsText(range->lo), module::tenthsText(range->hi)));
      }
    }
    if (faults == 0 && values.size() >= 2) {
      if (std::all_of(values.begin(), values.end(), [&](int v) { return v == values.front(); })) steady.push_back(ch);
      else ++moving;
    }
  }
  // A channel that never moves is suspect only when nearly all others move:
  // three quarters of the live channels at least, two at least (a rack at
  // rest reads steady everywhere, and slow readings a moment apart repeat).
  if (moving >= 2 && moving * 4 >= (moving + steady.size()) * 3) stuck = steady;

  out.push_back(check("disabled", disabled.empty(),
                      disabled.empty() ? both("every channel the plan enables is on")
                                       : both("%1 off in the module", chList(disabled)),
                      disabled, both("every channel the plan enables is on in the module")));
  out.push_back(check("fault", faulty.empty(), faulty.empty() ? both("no sensor fault") : faultDetail, faulty,
                      both("no sensor fault in any of %1 readings", n)));
  // Left out when no judged channel has a range, rather than reported as passed.
  if (anyRange) {
    // The range and what was judged against it, so that a reader can check the verdict.
    texts::Both criterion, seenText;
    for (const Judged& g : judged) {
      const std::string chs = chRuns(g.channels);
      const std::string range = module::tenthsText(g.range.lo) + ".." + module::tenthsText(g.range.hi);
      criterion = appended(criterion, both("%1: %2", chs, range));
      // lo is empty when all readings of the group were faults; the text then says that nothing
      // was judged instead of showing invented limits.
      seenText = appended(seenText, g.lo ? both("%1: %2 readings %3..%4, range %5", chs, g.count,
                                                module::tenthsText(*g.lo), module::tenthsText(*g.hi), range)
                                         : both("%1: no reading to judge, range %2", chs, range));
    }
    // Many channels out (a range the plan got wrong, a rack too warm): by range, not channel by channel.
    if (outside.size() > 3) {
      outsideDetail = {};
      for (const Judged& g : judged)
        if (!g.outside.empty())
          outsideDetail = appended(outsideDetail, both("%1 outside %2..%3 (%4 of %5 readings)", chRuns(g.outside),
                                                       module::tenthsText(g.range.lo), module::tenthsText(g.range.hi),
                                                       g.outsideCount, g.count));
    }
    out.push_back(check("range", outside.empty(),
                        outside.empty() ? seenText : both("%1; judged: %2", outsideDetail, seenText), outside,
                        criterion));
  }
  // With fewer than two readings nothing can be seen to move, so the check is left out.
  if (n >= 2)
    out.push_back(check("stuck", stuck.empty(),
                        stuck.empty() ? both("no channel stands still while others move")
                                      : both("%1: the same value in all %2 readings", chList(stuck), n),
                        stuck, both("no channel the same in all %1 readings while three quarters of the others move", n)));
  return out;
}

CommissionResult commissionPlan(modbus::RtuMaster& master, modbus::LineClock& clock, const Plan& plan,
                                const CommissionOptions& options, const Progress& progress) {
  CommissionResult out;
  out.planName = plan.name;
  out.dryRun = options.dryRun;
  bool stopped = false;
  // Lives outside the loop because a claim made for one module must hold for the ones after it.
  std::string newTakenBy;
  for (size_t i = 0; i < plan.modules.size(); ++i) {
    const PlanModule& pm = plan.modules[i];
    // Looked at only between modules, so a configuration under way is finished. A run already
    // stopped by an error is not marked as interrupted as well.
    if (!stopped && options.interrupted && options.interrupted->load()) {
      stopped = true;
      out.interrupted = true;
    }
    // The remaining modules are still listed, with the default state NotReached, so the result has
    // one entry for each module of the plan.
    if (stopped) {
      ModuleResult r;
      r.label = pm.label;
      r.station = pm.station;
      out.modules.push_back(std::move(r));
      continue;
    }
    if (progress) progress(i, pm.label);
    // Each module starts at the plan's line, whatever the last one left.
    if (master.line() != plan.line) {
      auto l = master.setLine(plan.line);
      if (!l) {
        ModuleResult r;
        r.label = pm.label;
        r.station = pm.station;
        failAt(r, Step::Find, l.error());
        out.modules.push_back(std::move(r));
        // If the port cannot take the plan's line, the modules after this one could not be reached
        // either, so the run stops whatever stopOnError says.
        stopped = true;
        continue;
      }
    }
    out.modules.push_back(commissionModule(master, clock, plan, pm, options, newTakenBy));
    // A port error ends the run even without stopOnError, since the following modules use the same
    // port. error is tested first because a failed check leaves it empty.
    if (!out.modules.back().passed() && (options.stopOnError || (out.modules.back().error &&
                                                                     out.modules.back().error->status == Status::PortError)))
      stopped = true;
  }
  return out;
}

// Only reads: nothing is written and no check is run, so Passed means that every read succeeded. A
// station that does not answer fails at Find, and no new module at station 1 is considered.
ModuleResult readStation(modbus::RtuMaster& master, modbus::LineClock& clock, int station, int samples,
                         int intervalMs) {
  ModuleResult r;
  r.label = "站号 " + std::to_string(station);
  r.station = station;
  ModuleClient client(master, static_cast<uint8_t>(station));
  auto id = client.readIdentity();
  if (!id) return failAt(r, Step::Find, during(id.error(), texts::both("station %1", station)));
  r.identity = *id;
  if (!readRecord(client, r)) return r;
  r.configured = true;
  auto readings = takeReadings(client, clock, samples, intervalMs);
  if (!readings) return failAt(r, Step::Readings, readings.error());
  r.readings = std::move(*readings);
  r.state = ModuleResult::State::Passed;
  return r;
}

}  // namespace commission
