// The plate-solver runner that returns the solver's whole output (kavsolve.cpp).
#pragma once

#include <string>

// Runs the plate solver on `file` and returns everything it printed (empty when it cannot
// be started). The file name reaches the solver as one argument; no shell is involved.
// The run ends at the latest once more than `timeout` seconds have passed; a solver still
// running then is stopped. The five float references are not written.
std::string exec_solve(const std::string &file, int timeout, float scale_low, float scale_high, float arg3,
                       float arg4, float arg5, float &ra, float &dec, float &width, float &height,
                       float &rotation);
