// Single instance: an exclusive open-file-description lock on a file derived from the
// executable's real path; the lock goes away with the process.
#pragma once

#include <string>

namespace tecora {

// True when this process now holds the instance lock; false when another instance runs.
bool AdquirirInstancia(const std::string& nome = "");
std::string ArquivoTravaInstancia(const std::string& nome = "");

}  // namespace tecora
