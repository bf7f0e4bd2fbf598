// An end asked for from outside (SIGTERM from `timeout`, a service manager or kill; SIGINT;
// SIGHUP): the program ends at once with status 128 + the signal's number and one line in the
// run log, whatever it is waiting for.
//
// Ending at once is safe because nothing the program writes depends on ending well: the database
// undoes an open transaction when its connection dies, a customs record is written whole under
// its lock, an interface file is published by a rename after its commit (the next run finishes
// a stopped one), and INI files and run-log blocks are written whole. A flag checked by the
// loops would not end a run waiting inside a database library.
#pragma once

#include <string>

namespace tecora {

// Installs the handlers. Call it first thing: the Firebird client keeps a handler it finds and
// installs its own (which ignores SIGTERM until the attach in progress ends) only where none is.
void InstalarInterrupcao();

// The run log that gets the line of an interrupted run ("=== fim <time> pid <pid> status <s>
// (interrompido por SIGTERM)"); an empty path writes none.
void RegistroDaInterrupcao(const std::string& caminhoRegistro);

}  // namespace tecora
