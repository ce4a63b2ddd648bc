#pragma once
// Who and where the program runs, and which version it is.
#include <string>

namespace win {

// The login name of the effective user; "" when it cannot be found.
std::string UserName();
// The user's home: $HOME when absolute, else the password database; "" when unknown.
std::string HomeFolder();
// The host name up to its first point; "" when it cannot be read.
std::string ComputerName();
// The program's file version as four decimal numbers joined by points ("1.0.0.0"); "" when the
// build gave none.
std::string ProgramFileVersion();

}  // namespace win
