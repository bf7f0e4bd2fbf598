// The per-user state folder: the run log, and Import.log when the program's own folder cannot
// be written (an installed program lives in a system folder).
#pragma once

#include <string>

namespace tecora {

// $XDG_STATE_HOME/tecora/, else ~/.local/state/tecora/ (HOME, else the account's home), with a
// trailing "/"; "" when the account has no home at all.
std::string DiretorioEstado();
// Creates the folder and its missing parents (mode 0700); false when it cannot be had.
bool CriarDiretorio(const std::string& dir);
// Where the process import writes its rejections: beside the program when that folder can be
// written, else in the state folder (created when missing).
std::string CaminhoImportLog();
std::string CaminhoImportLog(const std::string& dirPrograma);

}  // namespace tecora
