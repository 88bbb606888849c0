#pragma once
#include "cli/Context.h"

// Several lines at once (--port given more than once): the command runs on
// each line on a thread of its own, and what each prints is merged as it
// comes, every line of output led by its port.
namespace cli::lines {

// How a command's output is merged.
enum class Merge {
  Table,  // text lines: "PORT<TAB>line"; JSON: the arrays joined, "port" in each element
  Csv,    // a header once as "port,<header>", then "PORT,<row>"
};

// Runs `command` on every --port, each with its own streams and layer; they
// share [Ports] (behind a lock), the clock (a steady clock, no state) and
// the Ctrl-C flag. The exit code is 0 when every line's was
// (for a table, when any line found something: `anyOk`), else the first
// line's failure in the order of the ports.
int onEveryLine(Context& c, int (*command)(Context&), Merge merge, bool anyOk);

}  // namespace cli::lines
