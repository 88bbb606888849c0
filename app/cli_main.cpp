// qv64k-cli: the QV64K/P/M module from a shell.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Environment.h"
#include "cli/Portable.h"
#include "modbus/LineClock.h"
#include "platform/IniPortSettings.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  cli::useUtf8Console();
  platform::IniPortSettings ports(platform::IniPortSettings::windowFiles());
  modbus::SteadyLineClock clock;
  // Declared after ports and clock, so it is destroyed before them.
  cli::Environment env(std::cout, std::cerr, ports, clock);
  env.errIsTerminal = cli::isTerminal(stderr);
  env.outIsTerminal = cli::isTerminal(stdout);
  // Asked at each call, not once at the start, so a terminal resized during a run gives its new
  // width.
  env.outColumns = [] { return cli::terminalColumns(stdout); };
  env.interrupted = &cli::installInterruptFlag();
  // Without the program's name: args[0] is the first real argument.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return cli::run(args, env);
}
