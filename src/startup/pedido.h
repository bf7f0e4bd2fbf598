// What the command line asks for, parsed once: the INI file, the job and its processes.
#pragma once

#include <string>
#include <vector>

#include "platform/vb.h"

namespace tecora {

struct Pedido {
    bool vazio = true;       // no element at all: nothing was passed
    std::string caminhoIni;  // the first element, double quotes removed
    bool temJob = false;     // a second element was given
    std::string job;         // the job's name as the dispatch compares it
    std::string textoJob;    // the job element as given, double quotes removed
    // The processes of the list, in order, blank elements left out (a blank one names no
    // process: taken as "all", a run meant for one process would import every one).
    std::vector<std::string> processos;
    bool comLista = false;  // the job element has a list (":"), even one naming no process
};

// "<INI>|<JOB>[:<processo>...]". Blank list elements are dropped.
Pedido LerPedido(const std::string& linhaComando);

std::string SemAspasDuplas(const std::string& texto);

}  // namespace tecora
