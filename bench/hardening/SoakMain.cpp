// soak_noisy_line [--cycles N] [--seed S] [--flood-every K]
// Runs N request cycles of the tool against the virtual module over a pty
// with faults drawn at random (see tests/hardening/NoisyLine.h), floods the
// receive buffer every K cycles, and prints the counts and the resident
// memory along the way. Exit status 1 when a reply was handled other than
// the oracle says or memory kept growing.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/hardening/NoisyLine.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  long cycles = 10000, floodEvery = 2000;
  uint32_t seed = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--cycles")) cycles = std::atol(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (!std::strcmp(argv[i], "--flood-every")) floodEvery = std::atol(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--seed S] [--flood-every K]\n", argv[0]);
      return 2;
    }
  }
  if (cycles < 10) cycles = 10;

  hardening::NoisyLine::Options o;
  o.seed = seed;
  std::string error;
  auto rig = hardening::NoisyLine::create(o, error);
  if (!rig) {
    std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const long rssStart = hardening::ResidentKb();
  // Memory is judged from the tenth of the run on: by then every buffer of
  // the rig and of the allocator has had its first growth.
  const long warm = cycles / 10;
  long rssWarm = rssStart, rssMid = rssStart, rssMax = 0;
  size_t floods = 0, floodFailures = 0;
  for (long c = 1; c <= cycles; ++c) {
    rig->runCycle();
    if (floodEvery > 0 && c % floodEvery == 0) {
      std::string why;
      ++floods;
      if (!rig->flood(50000, why)) {
        ++floodFailures;
        std::fprintf(stderr, "flood after cycle %ld: %s\n", c, why.c_str());
      }
    }
    if (c == warm) rssWarm = hardening::ResidentKb();
    if (c == cycles / 2) rssMid = hardening::ResidentKb();
    if (std::getenv("SOAK_TRACE") && c % 5000 == 0) std::fprintf(stderr, "cycle %ld: RSS %ld kB\n", c, hardening::ResidentKb());
    if (c >= warm) rssMax = std::max(rssMax, hardening::ResidentKb() * (c % 100 == 0));
  }
  const long rssEnd = hardening::ResidentKb();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const hardening::SoakStats& s = rig->stats();

  std::printf("seed %u, %lu cycles in %.1f s (%.0f cycles/s; tool time %.0f s on the manual clock)\n", seed,
              static_cast<unsigned long>(s.cycles), secs, static_cast<double>(s.cycles) / secs,
              static_cast<double>(rig->clockMs()) / 1000.0);
  std::printf("module: %lu replies, %lu unanswered; faults: %lu bad CRC, %lu with garbage before the reply, "
              "%lu split (%lu one burst, %lu two bursts one take, %lu two takes)\n",
              static_cast<unsigned long>(s.replies), static_cast<unsigned long>(s.noAnswer),
              static_cast<unsigned long>(s.badCrc), static_cast<unsigned long>(s.garbage),
              static_cast<unsigned long>(s.splitOneBurst + s.splitOneTake + s.splitTwoTakes),
              static_cast<unsigned long>(s.splitOneBurst), static_cast<unsigned long>(s.splitOneTake),
              static_cast<unsigned long>(s.splitTwoTakes));
  std::printf("tool: %lu frames taken, %lu with a good CRC, %lu bad; %lu decoded and logged (%lu changed the field); "
              "%lu mismatches\n",
              static_cast<unsigned long>(s.framesTaken), static_cast<unsigned long>(s.goodFrames),
              static_cast<unsigned long>(s.badFrames), static_cast<unsigned long>(s.decoded),
              static_cast<unsigned long>(s.fieldChanged), static_cast<unsigned long>(s.mismatches));
  std::printf("floods of 50000 bytes: %zu, %zu failed\n", floods, floodFailures);
  std::printf("RSS kB: start %ld, after %ld cycles %ld, middle %ld, end %ld (largest after warm-up %ld)\n", rssStart,
              warm, rssWarm, rssMid, rssEnd, rssMax);
  for (const auto& f : s.failures) std::fprintf(stderr, "%s\n", f.c_str());

  // Flat: no more than 1 MB above the warmed-up figure.
  const bool flat = rssMax - rssWarm <= 1024 && rssEnd - rssWarm <= 1024;
  if (!flat) std::fprintf(stderr, "resident memory grew\n");
  const bool ok = s.mismatches == 0 && floodFailures == 0 && flat && s.decoded == s.goodFrames;
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
