/*
 * Parses the command line into a Pedido. The '|' elements give the INI path and the job, and a ':'
 * in the job element splits it into the job name and its processes.
 */
#include "startup/pedido.h"

#include "db/texto.h"

namespace tecora {

std::string SemAspasDuplas(const std::string& texto) {
    std::string r;
    for (char c : texto)
        if (c != '"') r += c;
    return r;
}

Pedido LerPedido(const std::string& linhaComando) {
    Pedido p;
    std::vector<std::string> elementos = Split(linhaComando, '|');
    if (elementos.empty()) return p;
    p.vazio = false;
    p.caminhoIni = SemAspasDuplas(elementos[0]);
    if (elementos.size() < 2) return p;
    p.temJob = true;
    p.job = elementos[1];
    p.textoJob = SemAspasDuplas(p.job);
    if (p.job.find(':') == std::string::npos) return p;
    std::vector<std::string> lista = Split(SemAspasDuplas(p.job), ':');
    p.comLista = true;
    // For "IMPORTA:P1: :P2" the job is IMPORTA and the processes are P1 and P2, each kept
    // untrimmed.
    p.job = lista.empty() ? "" : lista[0];
    for (size_t i = 1; i < lista.size(); ++i)
        if (!Trim(lista[i]).empty()) p.processos.push_back(lista[i]);
    return p;
}

}  // namespace tecora
