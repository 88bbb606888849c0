// qv64k-sim: a virtual QV64K/P/M module on a pseudo-terminal or a serial device.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "sim/Endpoint.h"
#include "sim/SlaveLoop.h"
#include "sim/StateFile.h"
#include "sim/VirtualModule.h"

namespace {

const char kUsage[] =
    "usage: qv64k-sim [options]\n"
    "A virtual QV64K/P/M temperature module answering Modbus RTU.\n"
    "\n"
    "Endpoint (default: a new pseudo-terminal; its path is printed):\n"
    "  --link PATH          also make a symbolic link PATH to the pty\n"
    "  --device PATH        use a real serial device instead of a pty\n"
    "Module:\n"
    "  --station N          station address 1..247 (default 1)\n"
    "  --baud N             1200 2400 4800 9600 19200 38400 43000 56000 57600 115200\n"
    "                       (default 9600)\n"
    "  --stop-bits S        1, 1.5 or 2 (default 1)\n"
    "  --parity P           none, odd or even (default none)\n"
    "  --model M            QV64K (default), QV64P, QV64M, QV19P\n"
    "  --open-sensor N      channel N (1..16) has an open sensor; repeatable\n"
    "  --state FILE         keep the settings in FILE across runs\n"
    "  --seed N             seed of identifiers, readings and random faults\n"
    "  --no-pacing          reply at once instead of at the byte time\n"
    "Faults (WHEN: always, every=N, p=X; default always):\n"
    "  --bad-crc WHEN       corrupt the reply's CRC\n"
    "  --no-answer WHEN     carry out the request but send no reply\n"
    "  --split MS[,WHEN]    send the reply in two halves MS ms apart\n"
    "  --garbage N[,WHEN]   send N random bytes just before the reply\n"
    "  --delay MS[,WHEN]    wait MS ms before replying\n"
    "Other:\n"
    "  --quiet              do not log requests and replies\n"
    "  -h, --help           this text\n"
    "\n"
    "Runs until SIGINT or SIGTERM. On a pty the module answers only when the\n"
    "speed and stop bits that the other side set match its own; parity cannot\n"
    "be seen on a pty and is not compared.\n";

sim::SlaveLoop* g_loop = nullptr;

void onSignal(int) {
  if (g_loop) g_loop->requestStop();
}

bool parseInt(std::string_view t, long lo, long hi, long& out) {
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return !t.empty() && ec == std::errc() && p == t.data() + t.size() && out >= lo && out <= hi;
}

// "MS[,WHEN]" / "N[,WHEN]".
bool parseAmountWhen(std::string_view t, long lo, long hi, int& amount, sim::When& when) {
  const auto comma = t.find(',');
  long v = 0;
  if (!parseInt(t.substr(0, comma), lo, hi, v)) return false;
  amount = static_cast<int>(v);
  if (comma == std::string_view::npos) {
    when.kind = sim::When::Kind::Always;
    return true;
  }
  auto w = sim::When::parse(t.substr(comma + 1));
  if (!w) return false;
  when = *w;
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "qv64k-sim: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string linkPath, devicePath, statePath;
  std::optional<uint16_t> station, speedCode, stopCode, parityCode;
  sim::VirtualModule::Options moduleOptions;
  sim::LoopOptions loopOptions;
  std::optional<uint32_t> seed;
  bool quiet = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    auto need = [&](std::optional<std::string_view> v) {
      if (!v) std::fprintf(stderr, "qv64k-sim: %s needs a value\n", std::string(arg).c_str());
      return v.has_value();
    };
    long n = 0;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-pacing") {
      loopOptions.pacing = false;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      auto v = value();
      if (!need(v)) return 2;
      const std::string text(*v);
      if (arg == "--link") {
        linkPath = text;
      } else if (arg == "--device") {
        devicePath = text;
      } else if (arg == "--state") {
        statePath = text;
      } else if (arg == "--station") {
        if (!parseInt(text, 1, 247, n)) return fail("--station: 1..247");
        station = static_cast<uint16_t>(n);
      } else if (arg == "--baud") {
        if (!parseInt(text, 1, 10000000, n) || sim::busCodeOfSpeed(static_cast<int32_t>(n)) < 0)
          return fail("--baud: the module has no speed " + text);
        speedCode = static_cast<uint16_t>(sim::busCodeOfSpeed(static_cast<int32_t>(n)));
      } else if (arg == "--stop-bits") {
        stopCode = sim::parseStopBits(text);
        if (!stopCode) return fail("--stop-bits: 1, 1.5 or 2");
      } else if (arg == "--parity") {
        parityCode = sim::parseParity(text);
        if (!parityCode) return fail("--parity: none, odd or even");
      } else if (arg == "--model") {
        auto m = sim::parseModel(text);
        if (!m) return fail("--model: QV64K, QV64P, QV64M or QV19P");
        moduleOptions.model = *m;
      } else if (arg == "--open-sensor") {
        if (!parseInt(text, 1, 16, n)) return fail("--open-sensor: a channel 1..16");
        moduleOptions.openSensors.set(static_cast<size_t>(n - 1));
      } else if (arg == "--seed") {
        if (!parseInt(text, 0, 0xFFFFFFFFL, n)) return fail("--seed: 0..4294967295");
        seed = static_cast<uint32_t>(n);
      } else if (arg == "--bad-crc" || arg == "--no-answer") {
        auto w = sim::When::parse(text);
        if (!w) return fail(std::string(arg) + ": always, every=N or p=X");
        (arg == "--bad-crc" ? loopOptions.faults.badCrc : loopOptions.faults.noAnswer) = *w;
      } else if (arg == "--split") {
        if (!parseAmountWhen(text, 0, 60000, loopOptions.faults.splitGapMs, loopOptions.faults.split))
          return fail("--split: MS[,WHEN] with MS 0..60000");
      } else if (arg == "--garbage") {
        if (!parseAmountWhen(text, 1, 200, loopOptions.faults.garbageBytes, loopOptions.faults.garbage))
          return fail("--garbage: N[,WHEN] with N 1..200");
      } else if (arg == "--delay") {
        if (!parseAmountWhen(text, 0, 60000, loopOptions.faults.delayMs, loopOptions.faults.delay))
          return fail("--delay: MS[,WHEN] with MS 0..60000");
      } else {
        std::fprintf(stderr, "qv64k-sim: unknown option %s\n%s", std::string(arg).c_str(), kUsage);
        return 2;
      }
    }
  }
  if (!linkPath.empty() && !devicePath.empty()) return fail("--link and --device exclude each other");

  sim::ModuleSettings settings;
  if (!statePath.empty()) {
    std::string err;
    if (sim::loadState(statePath, settings, err) == sim::LoadResult::Error) return fail(err);
  }
  // Options given on the command line win over the stored settings.
  if (station) settings.comm.station = *station;
  if (speedCode) settings.comm.speedCode = *speedCode;
  if (stopCode) settings.comm.stopCode = *stopCode;
  if (parityCode) settings.comm.parityCode = *parityCode;

  const uint32_t s = seed ? *seed : std::random_device{}();
  moduleOptions.seed = s;
  loopOptions.seed = s;
  loopOptions.statePath = statePath;
  if (!quiet) loopOptions.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };

  std::string err;
  std::unique_ptr<sim::Endpoint> endpoint;
  std::string where;
  if (!devicePath.empty()) {
    endpoint = sim::DeviceEndpoint::open(devicePath, settings.comm, err);
  } else {
    auto pty = sim::PtyEndpoint::create(linkPath, err);
    endpoint = std::move(pty);
  }
  if (!endpoint) return fail(err);

  sim::VirtualModule module(settings, moduleOptions, sim::SlaveLoop::nowUs() / 1000);
  if (!statePath.empty() && !sim::saveState(statePath, module.settings(), err)) return fail(err);
  sim::SlaveLoop loop(*endpoint, module, loopOptions);
  g_loop = &loop;

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("qv64k-sim: %s on %s, %s, identifier %u, pacing %s\n", sim::modelName(moduleOptions.model),
              endpoint->describe().c_str(), sim::describe(module.settings().comm).c_str(),
              unsigned{module.randomId()}, loopOptions.pacing ? "on" : "off");
  if (auto* pty = dynamic_cast<sim::PtyEndpoint*>(endpoint.get()))
    std::printf("qv64k-sim: pty %s\n", pty->slavePath().c_str());

  const int rc = loop.run();
  g_loop = nullptr;
  std::printf("qv64k-sim: %llu requests, %llu replies\n", static_cast<unsigned long long>(loop.requests()),
              static_cast<unsigned long long>(loop.replies()));
  return rc;
}
