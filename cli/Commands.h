#pragma once
#include "cli/Context.h"

// The commands of qv64k-cli, by the file that holds them; each returns the
// exit code. Options are checked before the port is opened, so bad usage
// sends nothing. What every command uses is in Context.h; the table of
// commands and their options is in Cli.cpp. A new command: its function in
// its family's file, declared here, and its row in that table.
namespace cli::commands {

// ReadCommands.cpp: one module's identity, readings and configuration.
int info(Context& c);
int readTemp(Context& c);
// read temp --stations LIST: one reading of each station.
int readTempStations(Context& c);
int readConfig(Context& c);

// SetCommands.cpp: channel settings, the module's bus settings, restarts.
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

// BackupCommands.cpp (backup --stations: BackupStations.cpp).
int backup(Context& c);
int restore(Context& c);
int diff(Context& c);

// ScanCommands.cpp: ports, and where the modules answer (find --thorough:
// Rescue.cpp).
int ports(Context& c);
int scan(Context& c);
int find(Context& c);

// LogCommands.cpp: readings over time. Several stations of one line
// (--stations) are polled round-robin, a silent one backs off
// (module/BusPoller.h).
int log(Context& c);
// log --stations LIST: one row per station and reading.
int logStations(Context& c);
// watch [--stations LIST]: a live table; Ctrl-C ends it with the statistics.
int watch(Context& c);

// ExportCommands.cpp: the service's history (a span of it) as log's CSV or
// read temp's JSON rows.
int exportHistory(Context& c);
// AlarmCommands.cpp: the alarm file (log and watch run it with --alarms,
// cli/AlarmRun.h).
int alarmsCheck(Context& c);

// CommissionCommands.cpp: commissioning, calibration, reports.
int commission(Context& c);
int calibrate(Context& c);
int report(Context& c);

// DiagnoseCommands.cpp: the link doctor, and listening to a bus that
// another master drives.
int doctor(Context& c);
int listen(Context& c);

}  // namespace cli::commands
