/*
 * Measures the throughput of Module1's CRC on frames of 8 and 256 bytes, computing it in one
 * benchmark and checking a complete frame in the other.
 */
#include <benchmark/benchmark.h>

#include "codec/Module1.h"

namespace {

void BM_GetCRC(benchmark::State& state) {
  Module1::ByteArray frame(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13 + 1);
  uint8_t lo = 0, hi = 0;
  for (auto _ : state) {
    Module1::GetCRC(frame, static_cast<int>(frame.size()), lo, hi);
    // Both result bytes count as used, so the compiler cannot drop the call.
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GetCRC)->Arg(8)->Arg(256);

void BM_CheckCRC(benchmark::State& state) {
  // Two bytes short, because WithCRC appends the CRC: 6 + 2 gives the frame of 8 that the byte
  // count assumes.
  Module1::ByteArray data(static_cast<size_t>(state.range(0)) - 2);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const Module1::ByteArray frame = Module1::WithCRC(data);
  for (auto _ : state) {
    bool ok = Module1::CheckCRC(frame, static_cast<int>(frame.size()));
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("CRC of its own frame did not check");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckCRC)->Arg(8)->Arg(256);

}  // namespace
