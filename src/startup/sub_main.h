// Entry routine: command line, installation checks, connection, job dispatch, shutdown.
#pragma once

#include <string>
#include <vector>

namespace tecora {

// Exit status of the program.
enum SaidaPrograma {
    SaidaOk = 0,
    SaidaInicio = 1,          // start-up ended the program
    SaidaJobInvalido = 2,     // invalid job name
    SaidaComProblemas = 3,    // the job ran but reported at least one problem
    SaidaOutraInstancia = 4,  // another instance was running
};

// The whole run on one command-line string; returns the exit status. Used by main through
// Sub_Main and by tests directly (UI choice is left to the caller). With `instanciaUnica` the run
// ends with SaidaOutraInstancia while another run holds its installation's lock. With `ensaio`
// it is a dry run (Contexto::ensaio): the connection is closed, and all it did undone, before
// it returns, whatever the path.
int ExecutarLinhaComando(const std::string& linhaComando, bool instanciaUnica = false,
                         bool ensaio = false);
int Sub_Main(int argc, char** argv);
void VerConfigNota();
void VerConfig();
// VB Split: "" gives no element at all.
std::vector<std::string> Split(const std::string& texto, char separador);

}  // namespace tecora
