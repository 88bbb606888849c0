#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

// The few things qv64k-cli needs from the system that differ between POSIX
// and Windows, in one place.
namespace cli {

// True when the stream is a terminal (progress lines are drawn only there).
bool isTerminal(std::FILE* stream);

// Ctrl-C (SIGINT, and SIGTERM) sets the flag instead of ending the program,
// so a running log ends cleanly. Installed once; returns the flag.
const std::atomic<bool>& installInterruptFlag();

// "2026-12-31T09:15:02.123+08:00": local time with milliseconds and the
// offset from UTC.
std::string localTimeIsoMs(std::chrono::system_clock::time_point t);

}  // namespace cli
