#pragma once
// Projclone SOURCE DESTINATION: copies one project's configuration onto another through the
// document-management kernel.
#include <ostream>

namespace projclone {

// The whole program; its output goes to out. Returns the exit status: 0 after a committed copy,
// 1 when the arguments are too few or an error was reported.
int run(int argc, const char* const* argv, std::ostream& out);

}  // namespace projclone
