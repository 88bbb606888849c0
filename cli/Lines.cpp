#include "cli/Lines.h"

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "module/CsvLog.h"

namespace cli::lines {

namespace {

// Where whole lines go: false when one could not be written.
using Sink = std::function<bool(const std::string& line)>;

// Whole lines to a shared sink under one lock, each led by a prefix; the
// first line can be held back (the CSV header that each line writes).
class PrefixedLines final : public std::streambuf {
 public:
  PrefixedLines(Sink target, std::mutex& lock, std::string prefix, bool dropFirst)
      : target_(std::move(target)), lock_(lock), prefix_(std::move(prefix)), dropFirst_(dropFirst) {}
  ~PrefixedLines() override {
    if (!line_.empty()) emit();
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    put(static_cast<char>(ch));
    return ch;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }
  // A failed write of the target reaches the command as a failed stream.
  int sync() override { return failed_ ? -1 : 0; }

 private:
  void put(char ch) {
    if (ch == '\n') emit();
    else line_ += ch;
  }
  void emit() {
    if (dropFirst_) {
      dropFirst_ = false;
    } else {
      std::lock_guard guard(lock_);
      if (!target_(prefix_ + line_)) failed_ = true;
    }
    line_.clear();
  }

  Sink target_;
  std::mutex& lock_;
  std::string prefix_;
  bool dropFirst_;
  bool failed_ = false;
  std::string line_;
};

// [Ports] for several threads: the settings file's reader keeps a cache.
class LockedPorts final : public platform::PortSettings {
 public:
  explicit LockedPorts(platform::PortSettings& inner) : inner_(inner) {}
  std::string entry(int port) override {
    std::lock_guard guard(lock_);
    return inner_.entry(port);
  }

 private:
  platform::PortSettings& inner_;
  std::mutex lock_;
};

struct Line {
  Args args;
  std::ostringstream jsonOut;  // --json: kept whole, merged at the end
  std::unique_ptr<PrefixedLines> outBuf, errBuf;
  std::unique_ptr<std::ostream> out, err;
  std::unique_ptr<Environment> env;
  int code = kExitDone;
};

}  // namespace

int onEveryLine(Context& c, int (*command)(Context&), Merge merge, bool anyOk) {
  Environment& env = c.env;
  std::mutex outLock, errLock;
  const bool json = c.args.json;

  auto toStream = [](std::ostream& out) -> Sink {
    return [&out](const std::string& line) {
      out << line << '\n' << std::flush;
      return static_cast<bool>(out);
    };
  };
  // A CSV goes to one place with one header; the lines only add rows. A
  // file keeps whole rows only, as a single line's log does.
  std::unique_ptr<module::CsvLogFile> file;
  Sink target = toStream(env.out);
  if (merge == Merge::Csv && !json) {
    const std::string header = "port," + module::csvHeader();
    if (c.args.out) {
      auto f = module::CsvLogFile::open(*c.args.out, header);
      if (!f.ok()) return c.fail(f.error());
      file = std::move(f.value());
      std::mutex* errLockPtr = &errLock;
      Environment* e = &env;
      target = [&file, errLockPtr, e, &c](const std::string& line) {
        auto r = file->append(line);
        if (!r.ok()) {
          std::lock_guard guard(*errLockPtr);
          e->err << "qv64k-cli: " << c.describe(r.error()) << '\n' << std::flush;
        }
        return r.ok();
      };
    } else {
      env.out << header << '\n' << std::flush;
    }
  }

  LockedPorts ports(env.portSettings);
  std::vector<std::unique_ptr<Line>> lines;
  for (size_t i = 0; i < c.args.ports.size(); ++i) {
    const std::string& port = c.args.ports[i];
    auto l = std::make_unique<Line>();
    l->args = c.args;
    l->args.port = port;
    l->args.ports = {port};
    // Each line is asked only for its own stations.
    if (!c.args.portStations.empty()) l->args.stations = c.args.portStations[i];
    l->args.portStations.clear();
    if (merge == Merge::Csv) l->args.out.reset();
    if (json) {
      l->out = std::make_unique<std::ostream>(l->jsonOut.rdbuf());
    } else {
      const bool csv = merge == Merge::Csv;
      l->outBuf = std::make_unique<PrefixedLines>(target, outLock, port + (csv ? "," : "\t"), csv);
      l->out = std::make_unique<std::ostream>(l->outBuf.get());
    }
    l->errBuf = std::make_unique<PrefixedLines>(toStream(env.err), errLock, port + ": ", false);
    l->err = std::make_unique<std::ostream>(l->errBuf.get());
    l->env = std::make_unique<Environment>(*l->out, *l->err, ports, env.clock);
    l->env->devDir = env.devDir;
    l->env->errIsTerminal = false;  // progress lines of several threads would draw over each other
    l->env->interrupted = env.interrupted;
    l->env->wallClock = env.wallClock;
    l->env->makeLayer = env.makeLayer;
    l->env->listPorts = env.listPorts;
    lines.push_back(std::move(l));
  }

  // One line, one thread: a line is never shared.
  std::vector<std::thread> threads;
  for (auto& l : lines)
    threads.emplace_back([&command, lang = c.lang, line = l.get()] {
      Context child(*line->env, line->args, lang);
      line->code = command(child);
      line->out->flush();
      line->err->flush();
    });
  for (std::thread& t : threads) t.join();

  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string text = lines[i]->jsonOut.str();
      if (text.empty()) continue;
      nlohmann::json part = nlohmann::json::parse(text, nullptr, false);
      if (part.is_discarded()) continue;
      if (!part.is_array()) part = nlohmann::json::array({part});
      for (auto& item : part) {
        if (item.is_object()) item["port"] = c.args.ports[i];
        all.push_back(item);
      }
    }
    env.out << all.dump(2) << '\n' << std::flush;
  }

  int first = kExitDone;
  bool someOk = false;
  for (const auto& l : lines) {
    if (l->code == kExitDone) someOk = true;
    else if (first == kExitDone) first = l->code;
  }
  if (anyOk && someOk) return kExitDone;
  return first;
}

}  // namespace cli::lines
