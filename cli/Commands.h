#pragma once
#include "cli/BusCommands.h"
#include "cli/Context.h"

// The commands of qv64k-cli; each returns the exit code. Options are checked
// before the port is opened, so bad usage sends nothing.
namespace cli::commands {

int ports(Context& c);
int info(Context& c);
int readTemp(Context& c);
int readConfig(Context& c);
int setType(Context& c);
int setEnable(Context& c);
int setOffset(Context& c);
int setK(Context& c);
int setB(Context& c);
int setStation(Context& c);
int setBaud(Context& c);
int setStopBits(Context& c);
int setParity(Context& c);
int restart(Context& c);
int resetComm(Context& c);
int backup(Context& c);
int restore(Context& c);
int diff(Context& c);
int scan(Context& c);
int find(Context& c);
int log(Context& c);

}  // namespace cli::commands
