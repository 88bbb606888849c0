// Options and commands of qv64k-cli as data, parsed with CLI11 and run from
// one table.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "cli/Commands.h"
#include "cli/Context.h"
#include "cli/Environment.h"
#include "texts/Catalogue.h"

namespace cli {

namespace {

using Text = std::optional<std::string> Args::*;
using Flag = bool Args::*;

using texts::Msg;

// One option or positional as data. text and flag point to members of Args rather than to
// variables, because the tables are built once while each run has an Args of its own. Each row
// sets one of the two: text for an option with a value, flag for a switch. addOption looks at flag
// first.
struct OptionRow {
  // Several names are parted by commas without blanks, as in "-v,--verbose"; takesValue splits
  // them the same way.
  const char* flags;  // "--port" or, for a positional, its name ("FILE")
  Msg help;
  Text text = nullptr;
  Flag flag = nullptr;
  // Empty for switches and for values whose name says enough, such as "on|off"; addOption then
  // shows no type.
  const char* typeName = "";  // shown in the help: "COMn|PATH"
};

// One command as data: where it stands, what it takes and the function that runs it. A new row
// here is enough for the parser, the help and the list of known commands in error messages.
struct CommandRow {
  // One word for a plain command, two for one in a group; nothing below looks at a third. The
  // views point into string literals, which outlive every use.
  std::vector<std::string_view> path;  // "set", "type"
  Msg summary;
  // addOption marks each as required, so run is not reached with one missing.
  std::vector<OptionRow> positionals = {};  // required, in order
  std::vector<OptionRow> options = {};
  // Its return value is the exit code of the program's run. A row must set it, as it is called
  // without a test for null.
  int (*run)(Context&) = nullptr;
};

// The help text for the first word of two-word commands. It creates no command by itself: the
// group appears when a row of kCommands uses the name.
struct GroupRow {
  std::string_view name;
  Msg summary;
};

// Shown below the main help and below that of every command, so a new exit code needs its line
// here.
const Msg kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  bad usage or input (nothing was sent)\n"
    "  2  no answer (or no valid one: bad CRC, wrong station, function or length); log: a reading failed\n"
    "  3  exception reply (its code is printed)\n"
    "  4  read-back differs (diff: the module differs from the file)\n"
    "  5  port error (cannot open, busy, gone)\n"
    "  6  file error after the module was read (backup FILE, log --out FILE cannot be written)\n"
    "  7  a check failed (commission, calibrate: fault, range, stuck, spread, offset)\n"
    "  130  restore, commission interrupted by Ctrl-C before every station was done; report interrupted, nothing written\n";

// Needed in the help of a command because that lists only its own options. The blank line at its
// end parts it from kExitCodes, which follows directly.
const Msg kCommonNote =
    "Common options (--port, --baud, --parity, --stop-bits, --station, --timeout,\n"
    "--retries, --echo, --json, -v, --lang) go anywhere on the line; see qv64k-cli --help.\n"
    "An option given twice takes its last value.\n\n";

// Options every command takes; they may stand before or after the command.
const std::vector<OptionRow> kCommonOptions = {
    {"--port",
     "COMn (numbered as the window numbers them, [Ports] of its settings included), a device path, "
     "tcp://HOST:PORT (RTU over TCP, a serial device server) or mbtcp://HOST:PORT (a Modbus TCP gateway)",
     &Args::port, nullptr, "COMn|PATH|URL"},
    {"--baud", "line speed in bit/s (default 9600)", &Args::baud, nullptr, "N"},
    {"--parity", "none, odd or even (default none)", &Args::parity, nullptr, "P"},
    {"--stop-bits", "1 or 2 (default 1)", &Args::stopBits, nullptr, "1|2"},
    {"--station", "station address 1..247, 0 for every station (default 1)", &Args::station, nullptr, "N"},
    {"--timeout",
     "first-byte time-out in ms, from the request's end to the reply's first byte (default 50 after the module's "
     "3.5-character wait; scan learns it from the stations that answer)",
     &Args::timeout, nullptr, "MS"},
    {"--retries", "further attempts after no answer, a bad CRC or another station's frame (default 2)", &Args::retries,
     nullptr, "N"},
    {"--echo", "the adapter echoes what it sends (RS-485 local echo): drop our own request before each reply",
     nullptr, &Args::echo},
    {"--json", "results as JSON", nullptr, &Args::json},
    {"-v,--verbose", "every frame in hex on stderr, in the window's words in either language", nullptr, &Args::verbose},
    {"--lang", "language of messages, help and reports: en or zh (default: zh when LC_ALL, LC_MESSAGES or LANG starts with zh, else en)",
     &Args::lang, nullptr, "en|zh"},
};

// The parser stores the text unchecked, here and for kChAll; the two rows differ in the help
// alone. Whether a list is allowed is for the command to decide.
const OptionRow kChOne{"--ch", "channel 1..16", &Args::ch, nullptr, "N"};
const OptionRow kChAll{"--ch", "channel 1..16, a list like 1-4,9 (one frame per channel), or all (one frame for all 16)",
                       &Args::ch, nullptr, "LIST|all"};
// Stored in the same member as kLineStations, with a shorter help for commands that do not take a
// list per port.
const OptionRow kStations{"--stations", "several stations of the line, e.g. 1,5,9 or 1-16: one row each",
                          &Args::stations, nullptr, "LIST"};
// log and backup take several lines: a --stations after a --port is that line's.
const OptionRow kLineStations{"--stations",
                              "several stations of the line, e.g. 1,5,9 or 1-16: one row each; with several --port, "
                              "one after a --port is that line's own (one alone: every line's)",
                              &Args::stations, nullptr, "LIST"};
// No leading dash: CLI11 makes such a name a positional.
const OptionRow kFile{"FILE", "configuration file (JSON)", &Args::file};

// Looked up by name, so the order here has no effect on the help.
const std::vector<GroupRow> kGroups = {
    {"read", "read temperatures or the configuration"},
    {"set", "write one setting (bus settings change after the module's reply)"},
    {"alarms", "the alarm file (qv64k-alarms) of log, watch and the monitor"},
};

// The help lists the commands in this order. The option rows above are copied in when the table is
// built, so they must be defined before it. Commands share members of Args: --from is a station
// number for scan and a time for export. A name must take a value in every command or in none,
// because takesValue searches all rows without knowing which command was typed.
const std::vector<CommandRow> kCommands = {
    {.path = {"ports"}, .summary = "the COM numbers and the devices behind them", .run = &commands::ports},
    {.path = {"info"},
     .summary = "model and identity, station, bus speed, stop bits, parity, random identifier, module temperature",
     .run = &commands::info},
    {.path = {"read", "temp"},
     .summary = "the values of the channels with their units by sensor type (°C; mV for +-100mV, Ω for RES), "
                "'off' for a disabled channel, 'fault' for a sensor fault; the types and enables are read with them",
     .options = {{"--ch", "channel 1..16 or a list like 1-4,9 (default all)", &Args::ch, nullptr, "LIST|all"}, kStations},
     .run = &commands::readTemp},
    {.path = {"read", "config"},
     .summary = "the whole configuration as a table (or JSON in the file format)",
     .run = &commands::readConfig},
    {.path = {"set", "type"},
     .summary = "sensor type: PT100 PT1000 K J R S T E B N +-100mV RES NTC 3W_PT100 3W_PT1000",
     .positionals = {{"NAME", "sensor type name", &Args::value, nullptr, "NAME"}},
     .options = {kChAll},
     .run = &commands::setType},
    {.path = {"set", "enable"},
     .summary = "switch channels on or off",
     .positionals = {{"on|off", "on or off", &Args::value}},
     .options = {kChAll},
     .run = &commands::setEnable},
    {.path = {"set", "offset"},
     .summary = "offset in degrees, one decimal (the module takes -12.8..12.7)",
     .positionals = {{"X", "offset in degrees", &Args::value}},
     .options = {kChOne},
     .run = &commands::setOffset},
    {.path = {"set", "k"},
     .summary = "K value (0..65535)",
     .positionals = {{"N", "K value", &Args::value}},
     .options = {kChAll},
     .run = &commands::setK},
    {.path = {"set", "b"},
     .summary = "B value (0..65535)",
     .positionals = {{"N", "B value", &Args::value}},
     .options = {kChAll},
     .run = &commands::setB},
    {.path = {"set", "station"},
     .summary = "the module's station address 1..247 (it answers there after its reply); refused when another "
                "module answers at N",
     .positionals = {{"N", "new station address", &Args::value}},
     .options = {{"--force", "write even when another module answers at N", nullptr, &Args::force}},
     .run = &commands::setStation},
    {.path = {"set", "baud"},
     .summary = "the module's bus speed: 1200 2400 4800 9600 19200 38400 56000 57600 115200",
     .positionals = {{"N", "new bus speed in bit/s", &Args::value}},
     .run = &commands::setBaud},
    {.path = {"set", "stop-bits"},
     .summary = "the module's stop bits: 1 or 2",
     .positionals = {{"N", "1 or 2", &Args::value}},
     .run = &commands::setStopBits},
    {.path = {"set", "parity"},
     .summary = "the module's parity: none, odd or even",
     .positionals = {{"P", "none, odd or even", &Args::value}},
     .run = &commands::setParity},
    {.path = {"restart"}, .summary = "restart the module", .run = &commands::restart},
    {.path = {"reset-comm"},
     .summary = "reset the bus settings to 9600 8N1 station 1 (the module takes it only within 2 s of power-up); "
                "refused when another module answers at station 1, 9600 8N1",
     .options = {{"--force", "reset even when another module answers at station 1", nullptr, &Args::force}},
     .run = &commands::resetComm},
    {.path = {"backup"},
     .summary = "save the configuration to FILE (an existing FILE only with --force)",
     .positionals = {kFile},
     .options = {{"--force", "overwrite FILE", nullptr, &Args::force},
                 {"--stations",
                  "these stations, e.g. 1,3,7-9, each into a file PORT-stationN.json in the folder FILE; with "
                  "several --port, one after a --port is that line's own (one alone: every line's)",
                  &Args::stations, nullptr, "LIST"}},
     .run = &commands::backup},
    {.path = {"restore"},
     .summary = "write FILE's channel settings to each station: only what differs, then read back and compare",
     .positionals = {kFile},
     .options = {{"--stations", "stations to write, e.g. 1,3,7-9 (default --station)", &Args::stations, nullptr,
                  "LIST"},
                 {"--with-comm",
                  "also station, bus speed, stop bits and parity (one station only; refused when another module "
                  "answers at the file's)",
                  nullptr, &Args::withComm},
                 {"--force", "with --with-comm: write even when another module answers at the file's station",
                  nullptr, &Args::force},
                 {"--dry-run", "print the differences, write nothing (exit 4 when there are any)", nullptr,
                  &Args::dryRun}},
     .run = &commands::restore},
    {.path = {"diff"},
     .summary = "the differences between the module and FILE (exit 4 when there are any)",
     .positionals = {kFile},
     .options = {{"--channels", "channel settings only, as restore without --with-comm compares (a clone is equal)",
                  nullptr, &Args::channelsOnly}},
     .run = &commands::diff},
    {.path = {"scan"},
     .summary = "every station that answers, at each speed; progress on stderr (off a terminal: a line per speed and "
                "every 10 s)",
     .options = {{"--from", "first station (default 1)", &Args::from, nullptr, "N"},
                 {"--to", "last station (default 247)", &Args::to, nullptr, "N"},
                 {"--bauds", "speeds to scan, e.g. 9600,19200, or all (default --baud)", &Args::bauds, nullptr,
                  "LIST|all"}},
     .run = &commands::scan},
    {.path = {"find"},
     .summary = "the port and speed of a module: COM1..COM16 at once (or --port), common speeds first, "
                "probes to station 0 and 1",
     .options = {{"--thorough",
                  "rescue: on --port, every speed x parity x stop bits with station 0 and 1, then a station scan "
                  "where one answers (only reads)",
                  nullptr, &Args::thorough},
                 {"--from", "--thorough: first station of the scan (default 1)", &Args::from, nullptr, "N"},
                 {"--to", "--thorough: last station of the scan (default 247)", &Args::to, nullptr, "N"}},
     .run = &commands::find},
    {.path = {"log"},
     .summary = "the 16 values as CSV, a row per reading: time,utc_offset_min,station,status,CH1..CH16,faults "
                "(local time, an empty cell when off, at fault or failed, faults telling which); a line that drops "
                "is opened again and logged on; a summary on stderr at the end, exit 5 when the port failed, "
                "else 2 when a reading failed",
     .options = {{"--period", "seconds between readings (default 1)", &Args::period, nullptr, "S"},
                 {"--count", "stop after N cycles (one row per station in each)", &Args::count, nullptr, "N"},
                 {"--duration", "stop after S seconds", &Args::duration, nullptr, "S"},
                 {"--out", "append rows to FILE (header when it is new) instead of stdout", &Args::out, nullptr,
                  "FILE"},
                 {"--bom", "start a new file with a UTF-8 byte-order mark (for Excel)", nullptr, &Args::bom},
                 {"--stop-on-port-error", "end at the first port error (exit 5) instead of reopening the port",
                  nullptr, &Args::stopOnPortError},
                 kLineStations,
                 {"--alarms", "evaluate the alarm file FILE on every reading; events on stderr, or in --events",
                  &Args::alarms, nullptr, "FILE"},
                 {"--events", "with --alarms: append the alarm events to FILE, a JSON line each (one line only)",
                  &Args::events, nullptr, "FILE"}},
     .run = &commands::log},
    {.path = {"watch"},
     .summary = "a live table of the stations' 16 temperatures (in place on a terminal, as many channels on a "
                "line as its width takes, a clock in the title; a line per cycle otherwise); Ctrl-C ends it and "
                "prints link statistics",
     .options = {{"--stations", "stations of the line, e.g. 1,5,9 or 1-16 (default --station)", &Args::stations,
                  nullptr, "LIST"},
                 {"--period", "seconds between cycles (default 1)", &Args::period, nullptr, "S"},
                 {"--count", "stop after N cycles", &Args::count, nullptr, "N"},
                 {"--duration", "stop after S seconds", &Args::duration, nullptr, "S"},
                 {"--alarms",
                  "evaluate the alarm file FILE: a channel in alarm is marked with !, events are printed as they "
                  "come",
                  &Args::alarms, nullptr, "FILE"}},
     .run = &commands::watch},
    {.path = {"export"},
     .summary = "a span of qv64k-serve's history as log's CSV (the same columns; a first column \"line\" when the "
                "span holds several lines) or as read temp --json's rows with their time and line (not on Windows)",
     .options = {{"--db", "the history file (history.path of the service's config)", &Args::db, nullptr, "FILE"},
                 {"--from", "first time, ISO 8601: 2027-01-03T08:00 local, or with Z or an offset like +08:00",
                  &Args::from, nullptr, "TIME"},
                 {"--to", "end of the span, not included (as --from)", &Args::to, nullptr, "TIME"},
                 {"--stations", "only these stations, e.g. 1,5,9 or 1-16 (default all)", &Args::stations, nullptr,
                  "LIST"},
                 {"--line", "only this line of the service's config (default all)", &Args::line, nullptr, "NAME"},
                 {"--format", "csv or json (default csv; json with --json)", &Args::format, nullptr, "csv|json"},
                 {"--bom", "csv: start with a UTF-8 byte-order mark (for Excel)", nullptr, &Args::bom}},
     .run = &commands::exportHistory},
    {.path = {"alarms", "check"},
     .summary = "check an alarm file: every field, by name; the stations and channels it watches",
     .positionals = {{"FILE", "alarm file (JSON, qv64k-alarms)", &Args::file}},
     .run = &commands::alarmsCheck},
    {.path = {"doctor"},
     .summary = "why the line is slow or failing: polls the stations for a while and names the adapter's latency "
                "timer, local echo, split and late replies, another master; the verdict first, then the figures",
     .options = {{"--seconds", "how long to poll (default 20)", &Args::seconds, nullptr, "N"},
                 {"--stations", "stations to poll, e.g. 1,5,9 (default: --station when given, else those that answer a quick scan)",
                  &Args::stations, nullptr, "LIST"},
                 {"--from", "first station of the quick scan (default 1)", &Args::from, nullptr, "N"},
                 {"--to", "last station of the quick scan (default 247)", &Args::to, nullptr, "N"}},
     .run = &commands::doctor},
    {.path = {"listen"},
     .summary = "hear a bus that another master drives, sending nothing: one line per transaction, decoded; "
                "statistics per station on stderr at the end",
     .options = {{"--seconds", "stop after N seconds (default: Ctrl-C)", &Args::seconds, nullptr, "N"},
                 {"--csv", "the temperature reads as rows of log's columns instead", nullptr, &Args::csv},
                 {"--pcap", "also write every frame to FILE (pcap, link type 147)", &Args::pcap, nullptr, "FILE"}},
     .run = &commands::listen},
    {.path = {"commission"},
     .summary = "commission a rack from PLAN: per module find (or give the new one at station 1 its address), write "
                "what differs, read back, take readings and check them; safe to rerun",
     .positionals = {{"PLAN", "commissioning plan (JSON, qv64k-plan)", &Args::file}},
     .options = {{"--report", "also write the report to PATH: .html, .json or .pdf (again for more formats)", &Args::report, nullptr, "PATH"},
                 {"--force", "replace an existing report", nullptr, &Args::force},
                 {"--record", "calibration record (JSON lines) the report includes", &Args::record, nullptr, "FILE"},
                 {"--dry-run", "print what would be written per module, write nothing", nullptr, &Args::dryRun},
                 {"--stop-on-error", "stop at the first module that fails", nullptr, &Args::stopOnError},
                 {"--samples", "readings per module (default 5)", &Args::samples, nullptr, "N"},
                 {"--interval", "ms between readings (default 200)", &Args::interval, nullptr, "MS"}},
     .run = &commands::commission},
    {.path = {"calibrate"},
     .summary = "offset calibration of channels against a reference at a known temperature (K and B untouched)",
     .options = {{"--ch", "channels, e.g. 1-16 or 1,3,5", &Args::ch, nullptr, "LIST"},
                 {"--reference", "the reference's temperature in degrees, at most one decimal", &Args::reference, nullptr, "T"},
                 {"--samples", "readings before and after (default 10)", &Args::samples, nullptr, "N"},
                 {"--tolerance", "largest spread and error of the verified mean, degrees (default 0.2)", &Args::tolerance,
                  nullptr, "T"},
                 {"--record", "append each channel's calibration to FILE (JSON lines)", &Args::record, nullptr, "FILE"},
                 {"--interval", "ms between readings (default 200)", &Args::interval, nullptr, "MS"},
                 {"--settle", "ms to wait after writing the offsets (default 2000)", &Args::settle, nullptr, "MS"}},
     .run = &commands::calibrate},
    {.path = {"report"},
     .summary = "a report of the present state of the stations: .html, .json or .pdf by the name of PATH",
     .options = {{"--stations", "stations, e.g. 1,3,7-9 (default --station)", &Args::stations, nullptr, "LIST"},
                 {"--report", "the report's file: .html, .json or .pdf (again for more formats)", &Args::report, nullptr, "PATH"},
                 {"--force", "replace an existing report", nullptr, &Args::force},
                 {"--record", "calibration record (JSON lines) to include", &Args::record, nullptr, "FILE"},
                 {"--samples", "readings per station (default 5)", &Args::samples, nullptr, "N"},
                 {"--interval", "ms between readings (default 200)", &Args::interval, nullptr, "MS"}},
     .run = &commands::report},
};

// Binds one row to the parser in one of three ways: a switch, an option that may be repeated and
// keeps all its values, or one whose last value counts. The callbacks hold a reference to args and
// write to it while the parser runs, so args must outlive that.
void addOption(CLI::App& app, Args& args, const OptionRow& o, bool positional, texts::Language lang) {
  const std::string help = o.help.in(lang);
  // The bool in args is bound directly and keeps its default when the switch is not given.
  if (o.flag) {
    app.add_flag(o.flags, args.*(o.flag), help);
    return;
  }
  // Member pointers can be compared, so these two are known by where they store and not by their
  // name.
  if (o.text == &Args::port || o.text == &Args::report) {
    // Repeatable: several lines for the commands that take them; a report in several formats.
    auto* opt = app.add_option_function<std::vector<std::string>>(
        o.flags,
        [&args, member = o.text](const std::vector<std::string>& v) {
          (member == &Args::port ? args.ports : args.reports) = v;
          // The list gets every value and the single member the first: "--port COM3 --port COM4"
          // leaves both in args.ports and "COM3" in args.port.
          if (!v.empty()) args.*member = v.front();
        },
        help);
    opt->type_name(o.typeName);
    opt->allow_extra_args(false);  // one value each time: --port A --port B
    return;
  }
  const Text member = o.text;
  auto* opt = app.add_option_function<std::string>(
      o.flags, [&args, member](const std::string& v) { args.*member = v; }, help);
  // CLI11 would show a type of its own, such as TEXT, so an empty name is set explicitly to have
  // none.
  if (o.typeName[0] != '\0') opt->type_name(o.typeName);
  else opt->type_name("");
  // "--baud 9600 --baud 19200": the last one counts, as the help says.
  opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The command line is then refused during parsing when the positional is missing.
  if (positional) opt->required();
}

// Tells whether the word after arg is its value. The functions that walk the raw command line need
// this, as they run apart from CLI11 and would otherwise take a value for a command or an option.
bool takesValue(std::string_view arg) {
  auto has = [&](const OptionRow& o) {
    // Switches have no text member, and positionals have no dash; neither is followed by a value
    // of its own.
    if (!o.text || o.flags[0] != '-') return false;
    std::string_view names = o.flags;  // "-v,--verbose"
    while (!names.empty()) {
      // Without a further comma this is npos, and substr(0, npos) is the whole rest, so the last
      // name is compared too before the loop ends.
      const size_t comma = names.find(',');
      if (names.substr(0, comma) == arg) return true;
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
    return false;
  };
  for (const OptionRow& o : kCommonOptions)
    if (has(o)) return true;
  // Every command's options count, whichever command was typed, since that word may be the very
  // one that is wrong.
  for (const CommandRow& c : kCommands)
    for (const OptionRow& o : c.options)
      if (has(o)) return true;
  return false;
}

std::string namesOf(const std::vector<std::string_view>& names) {
  std::string s;
  for (std::string_view n : names) s += (s.empty() ? "" : ", ") + std::string(n);
  return s;
}

// A command word that is no command: "unknown command \"tmp\" after read:
// temp, config" (CLI11 would say only that a subcommand is required).
std::optional<std::string> unknownCommand(const std::vector<std::string>& args, texts::Language lang) {
  // Two are enough, as no command has a longer path. After a plain command the second may be its
  // FILE, which does no harm: it is only looked at for groups.
  std::vector<std::string_view> words;  // the positionals before any command's own
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after "--" is positional by convention and holds no options to skip, so the
    // search ends here.
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      // "--station=5" carries its value with it. In "--station 5 read tmp" the 5 must be stepped
      // over, or it would be reported as an unknown command; so words becomes read, tmp.
      if (a.find('=') == std::string::npos && takesValue(a)) ++i;
      continue;
    }
    words.push_back(a);
    if (words.size() == 2) break;
  }
  // Options alone: there is no word to complain about, and the caller falls back to the parser's
  // message.
  if (words.empty()) return std::nullopt;
  std::vector<std::string_view> top;
  // "read" and "set" stand in several rows but are listed once.
  for (const CommandRow& c : kCommands)
    if (std::find(top.begin(), top.end(), c.path[0]) == top.end()) top.push_back(c.path[0]);
  if (std::find(top.begin(), top.end(), words[0]) == top.end())
    return texts::say(lang, "unknown command \"%1\": one of %2", words[0], namesOf(top));
  std::vector<std::string_view> subs;
  for (const CommandRow& c : kCommands)
    if (c.path.size() > 1 && c.path[0] == words[0]) subs.push_back(c.path[1]);
  // A known command without a group: the mistake lies elsewhere, so the parser's message is the
  // better one.
  if (subs.empty()) return std::nullopt;
  const std::string group(words[0]);
  // "read" alone gives "read needs one of: temp, config".
  if (words.size() < 2) return texts::say(lang, "%1 needs one of: %2", group, namesOf(subs));
  if (std::find(subs.begin(), subs.end(), words[1]) == subs.end())
    return texts::say(lang, "unknown command \"%1 %2\": %1 takes %3", group, words[1], namesOf(subs));
  return std::nullopt;
}

// --stations of each --port, by where they stand on the line: "--port A
// --stations 1-5 --port B --stations 9" asks A for 1..5 and B for 9. One
// --stations alone applies to every port wherever it stands; with several,
// one before every --port is the default of the ports without their own.
std::vector<std::optional<std::string>> stationsByPort(const std::vector<std::string>& args) {
  // A --port without a list of its own keeps an empty entry, so positions here match those in
  // args.ports.
  std::vector<std::optional<std::string>> own;  // per --port, in order
  std::optional<std::string> before;           // before any --port
  size_t given = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    // Command words and positionals are passed over; only options matter here.
    if (a.size() < 2 || a[0] != '-') continue;
    const size_t eq = a.find('=');
    // With no '=' eq is npos and the name is the whole word, so "--port=COM3" and "--port COM3"
    // are treated alike.
    const std::string name = a.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string::npos) value = a.substr(eq + 1);
    else if (takesValue(name) && i + 1 < args.size()) value = args[++i];
    if (name == "--port") {
      own.emplace_back();
    } else if (name == "--stations" && value) {
      // Counts each occurrence, also several after the same --port; the count decides below
      // whether position matters at all.
      ++given;
      (own.empty() ? before : own.back()) = *value;  // the last one counts, as for any option
    }
  }
  // With a single --stations the parser's own value in args.stations already holds for every port,
  // and an empty result says so.
  if (given < 2) return {};
  // "--stations 1-4 --port A --port B --stations 9" counts two; A has none of its own and gets
  // "1-4", B keeps "9". Without one before the first --port the entry stays empty.
  for (auto& s : own)
    if (!s) s = before;
  return own;
}

// Some parser messages span lines. Joined by blanks and trimmed at the end, they fit behind the
// program's name and before the hint at --help.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The language of the run: the last --lang, else the locale's. An unknown
// --lang is refused in the locale's language.
std::optional<texts::Language> languageOf(const std::vector<std::string>& args, const Environment& env,
                                          std::string& refused) {
  // Found by hand before the parser exists, because the parser is built with help texts that are
  // already in this language. Each further --lang overwrites it.
  std::optional<std::string> named;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    // The value is stepped over, so it is not examined as an argument itself. A --lang at the very
    // end is left to the parser, which reports the missing value.
    if (a == "--lang" && i + 1 < args.size()) named = args[++i];
    else if (a.rfind("--lang=", 0) == 0) named = a.substr(7);
  }
  // Asked for even when --lang is given, since the refusal below needs a language that is known to
  // work.
  const texts::Language fromLocale = env.localeLanguage();
  if (!named) return fromLocale;
  if (const auto l = texts::languageNamed(*named)) return l;
  // refused is filled exactly when nothing is returned; the caller relies on the two going
  // together.
  refused = texts::say(fromLocale, "--lang %1: en or zh", *named);
  return std::nullopt;
}

// CLI11's own words for a parse error, in the language of the run.
std::string parseErrorText(const CLI::ParseError& e, texts::Language lang) {
  // The type of the error picks the sentence, and the changing part, such as an option's name, is
  // cut out of the English text. What matches no known wording falls through to the last line,
  // which quotes the text whole.
  const std::string what = oneLine(e.what());
  if (lang == texts::Language::English) return what;
  // CLI11 builds its texts as "<fixed words>: <the arguments>".
  const size_t colon = what.find(": ");
  // The part after the first ": ", or the whole text when there is none, so nothing is lost.
  const std::string tail = colon == std::string::npos ? what : what.substr(colon + 2);
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) return texts::say(lang, "not expected here: %1", tail);
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    const size_t at = what.find(" is required");
    // Tested before the general case, which would otherwise match this text too and put the
    // English words "A subcommand" into the translated sentence.
    if (what.rfind("A subcommand", 0) == 0) return texts::say(lang, "a command is needed");
    // "FILE is required" gives at = 4, so only "FILE" goes into the sentence.
    if (at != std::string::npos) return texts::say(lang, "%1 is needed", what.substr(0, at));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))  // "--port: 1 required COMn|PATH|URL missing"
    return texts::say(lang, "an option lacks its value: %1", colon == std::string::npos ? what : what.substr(0, colon));
  return texts::say(lang, "the command line cannot be read: %1", what);
}

}  // namespace

// Settles the language, builds the parser from the tables, parses, and calls the one command that
// was named. Every way out returns an exit code: the parser's exceptions end here, with help and
// version counted as done and any other parse error as bad usage.
int run(const std::vector<std::string>& argsIn, Environment& env) {
  std::string refused;
  const auto language = languageOf(argsIn, env, refused);
  if (!language) {
    env.err << "qv64k-cli: " << refused << '\n' << std::flush;
    return kExitUsage;
  }
  const texts::Language lang = *language;
  auto say = [lang](Msg m) { return std::string(m.in(lang)); };
  // Declared before the parser, whose options refer to it.
  Args args;
  CLI::App app{say("qv64k-cli: the QV64K/P/M module from a shell (Modbus RTU)."), "qv64k-cli"};
  // CLI11's headings and its own flags in the language of the run.
  const auto formatter = app.get_formatter();
  // The first argument is CLI11's own key for the label and must stay as it is; only the second is
  // translated.
  formatter->label("Usage", say("Usage"));
  formatter->label("OPTIONS", say("OPTIONS"));
  formatter->label("SUBCOMMAND", say("COMMAND"));
  formatter->label("SUBCOMMANDS", say("COMMANDS"));
  formatter->label("Positionals", say("Arguments"));
  formatter->label("REQUIRED", say("REQUIRED"));
  // Defaults are copied into an option when it is created, so this must come before the options
  // are added.
  app.option_defaults()->group(say("Options"));
  app.set_help_flag("-h,--help", say("print this help and exit"));
  // A line without a command is refused by the parser, not by the code at the end of this
  // function.
  app.require_subcommand(1);
  // An option the command does not know is passed up to its parent, which makes "read temp --port
  // COM3" work. Groups and commands set it too, because a common option must climb through each
  // level.
  app.fallthrough();
  app.set_version_flag("--version", std::string("qv64k-cli ") + QV64K_VERSION, say("print the version and exit"));
  app.footer(std::string("\n") + say("An option given twice takes its last value.") + "\n\n" + say(kExitCodes) + "\n" +
             say("[Ports] of the window's settings file ($XDG_CONFIG_HOME/qv64k/qv64k.conf, default\n"
                 "~/.config/qv64k/qv64k.conf) numbers ports as the window does: COM3=/dev/ttyUSB0."));
  // The common options exist once, on the top level; the commands reach them by fallthrough and do
  // not repeat them.
  for (const OptionRow& o : kCommonOptions) addOption(app, args, o, false, lang);
  const std::string commandFooter = std::string("\n") + say(kCommonNote) + say(kExitCodes);
  const std::string commandsGroup = say("Commands");

  // Groups ("read", "set") are made where their first command stands, so the
  // help lists commands in the order of the table.
  std::map<std::string_view, CLI::App*> groups;
  // Returns the group of that name and creates it on first use, so "read temp" and "read config"
  // end up under the same "read".
  auto group = [&](std::string_view name) {
    if (auto it = groups.find(name); it != groups.end()) return it->second;
    // A group without a row in kGroups still works; it only has an empty summary.
    const auto g = std::find_if(kGroups.begin(), kGroups.end(), [&](const GroupRow& x) { return x.name == name; });
    CLI::App* sub = app.add_subcommand(std::string(name), g != kGroups.end() ? say(g->summary) : std::string());
    sub->group(commandsGroup);
    // The help flag comes into being together with the subcommand, so its heading is set here by
    // hand.
    sub->get_help_ptr()->group(say("Options"));
    // "read" alone is refused, as a group has nothing to run.
    sub->require_subcommand(1);
    sub->fallthrough();
    sub->footer(commandFooter);
    return groups[name] = sub;
  };
  // Ties each parser node to its row for the dispatch below. The pointers stay valid because
  // kCommands is constant.
  std::vector<std::pair<CLI::App*, const CommandRow*>> leaves;
  for (const CommandRow& c : kCommands) {
    // {"read", "temp"} is added as "temp" under the group "read"; {"ports"} goes straight under
    // the program.
    CLI::App* parent = c.path.size() > 1 ? group(c.path[0]) : &app;
    CLI::App* sub = parent->add_subcommand(std::string(c.path.back()), say(c.summary));
    sub->group(commandsGroup);
    sub->get_help_ptr()->group(say("Options"));
    sub->fallthrough();
    sub->footer(commandFooter);
    // CLI11 fills positionals in the order they are added, so the order in the row is the order on
    // the command line.
    for (const OptionRow& o : c.positionals) addOption(*sub, args, o, true, lang);
    for (const OptionRow& o : c.options) addOption(*sub, args, o, false, lang);
    leaves.emplace_back(sub, &c);
  }

  // The parser takes the first entry as the program's name and skips it. The others point into
  // argsIn, which must stay unchanged until parsing is over.
  std::vector<const char*> argv = {"qv64k-cli"};
  for (const std::string& a : argsIn) argv.push_back(a.c_str());
  // The parser throws for help and version as well, and those types derive from ParseError too.
  // Their handlers must stand before the general one, or --help would be reported as bad usage.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // CLI11 passes this on to the command that was parsed, so "read temp --help" prints the help
    // of read temp and not the main one.
    env.out << app.help() << std::flush;
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    env.out << app.help("", CLI::AppFormatMode::All) << std::flush;
    return kExitDone;
  } catch (const CLI::CallForVersion& v) {
    // The exception's text is the version string set above.
    env.out << v.what() << '\n' << std::flush;
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    // Asked first for every parse error: a mistyped command also upsets whatever follows it, and
    // the parser's complaint about that would hide the cause.
    if (const auto unknown = unknownCommand(argsIn, lang)) {
      env.err << "qv64k-cli: " << texts::say(lang, "%1 (see qv64k-cli --help)", *unknown) << '\n' << std::flush;
      return kExitUsage;
    }
    env.err << "qv64k-cli: " << texts::say(lang, "%1 (see qv64k-cli --help)", parseErrorText(e, lang)) << '\n'
            << std::flush;
    return kExitUsage;
  }

  // Only after a successful parse, when args.ports is filled and the two can be compared.
  args.portStations = stationsByPort(argsIn);
  // The lists are matched to the ports by position alone, so with unequal counts a list could
  // reach the wrong port. They are dropped then, and args.stations is what remains.
  if (args.portStations.size() != args.ports.size()) args.portStations.clear();
  for (const auto& [sub, command] : leaves) {
    // Groups are not in leaves, so for "read temp" only the row of temp matches, and its run is
    // called.
    if (!sub->parsed()) continue;
    Context context(env, args, lang);
    return command->run(context);
  }
  // Not met in normal use, as the parser insists on a command; it gives the function a defined
  // result should no leaf be marked as parsed.
  env.err << "qv64k-cli: " << say("no command given (see qv64k-cli --help)") << '\n' << std::flush;
  return kExitUsage;
}

}  // namespace cli
