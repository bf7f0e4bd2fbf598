// Entry routine: command line, installation checks, connection, job dispatch, shutdown.
#pragma once

#include <string>
#include <vector>

#include "db/execucao.h"
#include "startup/pedido.h"

namespace tecora {

// The run of a request on `ex`, which start-up fills (settings, connection, work area) and the
// job reports into; returns the exit status, from the report. With `instanciaUnica` the run ends
// with SaidaOutraInstancia while another run holds its installation's lock. A dry run
// (ex.ensaio) has its connection closed, and all it did undone, before it returns, whatever the
// path; every run has its connection closed before the installation's lock is released.
int Executar(Execucao& ex, const Pedido& pedido, bool instanciaUnica);
// The same on one command-line string and a run of its own. Used by tests directly (UI choice
// is left to the caller).
int ExecutarLinhaComando(const std::string& linhaComando, bool instanciaUnica = false,
                         bool ensaio = false);
int Sub_Main(int argc, char** argv);
void VerConfigNota(Execucao& ex);
void VerConfig(Execucao& ex);

}  // namespace tecora
