// One job at a time per installation across its workstations. The lock of instancia.h holds on
// one machine only; the workstations of an office share the finance database, so the guard is
// a row lock there: a connection of its own keeps the row CONFIGINTEGRACAO ('TECORA',
// 'EXECUCAO') updated in an open transaction for the length of the job. The server undoes that
// transaction when the connection ends, a killed program's included, so nothing is left behind.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ado/ado.h"

namespace tecora {

inline constexpr const char* IntegracaoGuarda = "TECORA";
inline constexpr const char* CampoGuarda = "EXECUCAO";

// How long a run waits for another workstation's job: TECORA_ESPERA_EXECUCAO_S seconds
// (default 60).
double EsperaExecucaoSegundos();

enum class EstadoGuarda {
    Obtida,       // this run holds the guard
    OutraEstacao  // another workstation held it for the whole wait
};

class GuardaExecucao {
  public:
    GuardaExecucao() = default;
    ~GuardaExecucao();
    GuardaExecucao(const GuardaExecucao&) = delete;
    GuardaExecucao& operator=(const GuardaExecucao&) = delete;

    // Opens a connection with `stringConexao` and takes the guard, trying again every half
    // second while another workstation holds it, up to `esperaSegundos`. `aoEsperar` runs once,
    // when the first attempt finds it held. A dry run (`ensaio`) leaves no row behind: where
    // the row is missing it holds its own uncommitted insert. Any other failure raises.
    EstadoGuarda Adquirir(const std::string& stringConexao, double esperaSegundos,
                          bool ensaio = false, const std::function<void()>& aoEsperar = nullptr);
    // Rolls the guard's transaction back and closes its connection; never raises.
    void Liberar();

    bool Obtida() const { return obtida_; }
    // Seconds the last Adquirir spent waiting for another workstation (0 when it never met it).
    double SegundosEsperados() const { return esperados_; }

  private:
    bool tentar(bool ensaio);

    std::unique_ptr<ado::Connection> conexao_;
    bool obtida_ = false;
    double esperados_ = 0;
};

}  // namespace tecora
