// The server over a real line: module/BusPoller polling two virtual modules
// on a pty at 9600 bit/s, libmodbus clients and qv64k-cli through the
// server at the same time. Real time; every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "codec/RegisterMap.h"
#include "serve/ModbusTcpServer.h"
#include "sim/BackgroundModule.h"
#include "tests/serve/MbtcpClients.h"
#include "tests/serve/PolledLine.h"

extern char** environ;

namespace {

using namespace servetest;
using json = nlohmann::json;
namespace RM = RegisterMap;

constexpr int32_t kTrueTenths = 235;

// Station 1: offsets -0.5..1.0 by channel; station 2: CH5 off, CH9 a K
// thermocouple. Every channel measures 23.5 and adds its offset.
std::vector<sim::ModuleSettings> bus() {
  auto b = sim::BackgroundModule::stations({1, 2});
  for (size_t i = 0; i < 16; ++i) b[0].channels[i].offset = int16_t(int(i) - 5);
  b[1].channels[4].enable = 0;
  b[1].channels[8].sensorType = sim::SensorType::K;
  return b;
}

// What the module's temperature registers hold.
std::array<uint16_t, 16> expectedTemps(const sim::ModuleSettings& s) {
  std::array<uint16_t, 16> t{};
  for (size_t i = 0; i < 16; ++i)
    t[i] = s.channels[i].enable ? uint16_t(int16_t(kTrueTenths + s.channels[i].offset)) : 0;
  return t;
}

struct Ran {
  int code = -1;
  std::string out, err;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// qv64k-cli as a process; waits for its end on a pidfd (at most `limit`).
Ran runCli(const std::vector<std::string>& args, const testsupport::TempDir& dir, int tag,
           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  Ran r;
  const std::string out = dir.file("out" + std::to_string(tag)), err = dir.file("err" + std::to_string(tag));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> text = {QV64K_CLI_PATH};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, QV64K_CLI_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return r;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  if (pidfd < 0 || ::poll(&p, 1, static_cast<int>(limit.count())) != 1) kill(pid, SIGKILL);
  if (pidfd >= 0) ::close(pidfd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readAll(out);
  r.err = readAll(err);
  return r;
}

class OverARealLine : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::BackgroundModule::Config config;
    config.bus = bus();
    config.module.trueTenths = kTrueTenths;
    config.module.seed = 3;
    config.loop.seed = 3;
    config.collectLog = false;
    std::string err;
    module = sim::BackgroundModule::start(config, err);
    ASSERT_TRUE(module) << err;
    line = std::make_unique<PolledLine>(PolledLine::Options{
        .device = module->path(), .line = {}, .stations = {1, 2}, .freshUs = 2'000'000, .timeoutMs = 1000});
    auto started = line->start();
    ASSERT_TRUE(started.ok()) << modbus::describe(started.error());
    server = std::make_unique<serve::ModbusTcpServer>(std::vector<serve::ServedLine>{{line.get(), {1, 2}}});
    ASSERT_TRUE(server->start({"127.0.0.1", 0}).ok());
    // Both stations polled once: their blocks are in the cache.
    ASSERT_TRUE(line->waitForCycles(2));
  }
  void TearDown() override {
    server.reset();
    line.reset();
    module.reset();
  }
  std::vector<std::string> cli(std::vector<std::string> args, int station) {
    args.insert(args.end(), {"--port", "mbtcp://127.0.0.1:" + std::to_string(server->port()), "--station",
                             std::to_string(station), "--timeout", "3000", "--json"});
    return args;
  }

  std::unique_ptr<sim::BackgroundModule> module;
  std::unique_ptr<PolledLine> line;
  std::unique_ptr<serve::ModbusTcpServer> server;
  testsupport::TempDir dir;
};

TEST_F(OverARealLine, ClientsAndTheCliAtOnceSeeTheModulesRegistersAndAWriteReachesIt) {
  const auto settings = bus();
  std::atomic<int> wrong{0}, reads{0};
  std::atomic<bool> cliDone{false};
  std::vector<std::thread> clients;
  // Three SCADAs read both stations' temperatures and station 1's types
  // until the CLI is through.
  for (int c = 0; c < 3; ++c)
    clients.emplace_back([&] {
      LibmodbusClient client(server->port(), 1);
      if (!client.ok()) return void(++wrong);
      while (!cliDone) {
        for (int st : {1, 2}) {
          client.unit(st);
          auto t = client.read(RM::kTemperatureBase, 16);
          const auto want = expectedTemps(settings[size_t(st - 1)]);
          // Station 2's CH3 changes once the CLI's write is in.
          if (t.exception != 0 || !std::equal(want.begin(), want.begin() + 2, t.regs.begin()) ||
              !std::equal(want.begin() + 3, want.end(), t.regs.begin() + 3))
            ++wrong;
          ++reads;
        }
        client.unit(2);
        auto types = client.read(RM::kSensorTypeBase + 8, 1);
        if (types.exception != 0 || types.regs[0] != sim::SensorType::K) ++wrong;
      }
    });

  Ran temp = runCli(cli({"read", "temp"}, 1), dir, 1);
  Ran config = runCli(cli({"read", "config"}, 2), dir, 2);
  Ran set = runCli(cli({"set", "offset", "--ch", "3", "1.5"}, 2), dir, 3);
  cliDone = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);

  ASSERT_EQ(temp.code, 0) << temp.err;
  const json tj = json::parse(temp.out);
  ASSERT_EQ(tj["channels"].size(), 16u);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_DOUBLE_EQ(tj["channels"][i]["value"].get<double>(), (kTrueTenths + int(i) - 5) / 10.0) << i;

  ASSERT_EQ(config.code, 0) << config.err;
  const json cj = json::parse(config.out);
  EXPECT_EQ(cj["station"], 2);
  EXPECT_EQ(cj["channels"][4]["enabled"], false);
  EXPECT_EQ(cj["channels"][8]["type"], "K");

  ASSERT_EQ(set.code, 0) << set.err;
  // In the module: read back through the line, and in the cache after the
  // next poll.
  LibmodbusClient check(server->port(), 2);
  ASSERT_TRUE(check.ok());
  auto offset = check.read(RM::kOffsetBase + 2, 1);
  ASSERT_EQ(offset.exception, 0);
  EXPECT_EQ(offset.regs[0], 15);
  ASSERT_TRUE(line->waitForCycles(2));
  auto t = check.read(RM::kTemperatureBase + 2, 1);
  ASSERT_EQ(t.exception, 0);
  EXPECT_EQ(t.regs[0], kTrueTenths + 15);
  EXPECT_GT(server->stats().cached, 0u);
  EXPECT_GT(line->requestsRun(), 0u);
}

TEST_F(OverARealLine, AnOutOfRangeWriteNeverReachesTheLineAndAnAbsentStationIs0B) {
  LibmodbusClient client(server->port(), 1);
  ASSERT_TRUE(client.ok());
  const uint64_t before = line->requestsRun();
  // Refused before the line, as qv64k-cli refuses it: exception 03.
  EXPECT_EQ(client.write(RM::kOffsetBase, 300), 0x03);
  EXPECT_EQ(client.write(RM::kStationAddress, 0), 0x03);
  EXPECT_EQ(line->requestsRun(), before);
  // A station the line has but that is not there: the gateway's 0B.
  server->setLines({{line.get(), {1, 2, 3}}});
  client.unit(3);
  EXPECT_EQ(client.read(RM::kSensorTypeBase, 16).exception, 0x0B);
}

}  // namespace
