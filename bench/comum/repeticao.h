// The floor of the job benchmarks: the statements a job sent (captured by the connection's
// trace) replayed straight through the driver on an identical copy of the database.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/driver.h"
#include "db/banco.h"

namespace tecora::bench {

using Comandos = std::vector<ado::Connection::Comando>;

// Seconds to send `comandos` through an open driver, fetching every row of each query; with
// `soConsultas`, the queries alone (with the transaction calls around them). Closes the driver.
inline double repetirNoDriver(const Comandos& comandos, ado::driver::Driver& d,
                              bool soConsultas = false) {
    auto* drv = &d;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Variant> linha;
    for (const auto& k : comandos) {
        if (soConsultas && k.tipo == ado::Connection::Comando::Execucao) continue;
        switch (k.tipo) {
            case ado::Connection::Comando::Consulta: {
                auto cur = drv->consultar(k.sql, k.parametros);
                while (cur->proxima(linha)) {
                }
                break;
            }
            case ado::Connection::Comando::Execucao:
                drv->executar(k.sql, k.parametros);
                break;
            case ado::Connection::Comando::Inicio:
                drv->iniciar();
                break;
            case ado::Connection::Comando::Confirmacao:
                drv->confirmar();
                break;
            case ado::Connection::Comando::Desfazer:
                drv->desfazer();
                break;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    drv->fechar();
    return s;
}

// The same on the embedded Firebird database file `arquivo`.
inline double repetir(const Comandos& comandos, const std::string& arquivo,
                      bool soConsultas = false) {
    auto drv = ado::driver::abrirFirebird({arquivo, "SYSDBA", SenhaFirebird(false)});
    return repetirNoDriver(comandos, *drv, soConsultas);
}

}  // namespace tecora::bench
