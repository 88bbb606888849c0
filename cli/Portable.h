#pragma once
#include <atomic>
#include <cstdio>

// The few things qv64k-cli needs from the system that differ between POSIX
// and Windows, in one place.
namespace cli {

// Text goes out as UTF-8 (the frame trace says 发送/接收): on Windows the
// console is told so, since its code page is the system's (936 on Chinese
// Windows); elsewhere nothing to do.
void useUtf8Console();

// True when the stream is a terminal (progress lines are drawn only there).
bool isTerminal(std::FILE* stream);

// Columns of the terminal behind the stream; 0 when it is none or will not say.
int terminalColumns(std::FILE* stream);

// Ctrl-C (SIGINT, and SIGTERM) sets the flag instead of ending the program,
// so a running log ends cleanly. Installed once; returns the flag.
const std::atomic<bool>& installInterruptFlag();

}  // namespace cli
