#include "startup/guarda_execucao.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "db/texto.h"
#include "platform/ambiente.h"
#include "platform/janelas.h"

namespace tecora {

namespace {

constexpr double EsperaPadraoSegundos = 60;
constexpr float IntervaloSegundos = 0.5f;

// Firebird's codes of a row another transaction holds (its transactions never wait: the
// conflict comes at once).
constexpr int64_t kBloqueiosFirebird[] = {
    335544345,  // lock_conflict
    335544336,  // deadlock
    335544451,  // update_conflict
    335544510,  // lock_timeout
    335544878,  // concurrent_transaction
};
constexpr int64_t kDuplicadasFirebird[] = {335544665, 335544349};  // unique_key_violation, no_dup

// The ODBC driver puts the SQLSTATE into the description, "(SQLSTATE xxxxx, native code n)".
bool temEstadoSql(const ado::AdoError& e, const std::string& prefixo) {
    return e.descricao().find("(SQLSTATE " + prefixo) != std::string::npos;
}

// Another connection holds the row: Firebird's conflict, or the server's bounded lock wait
// ran out (SQL Server 1222, PostgreSQL 55P03, ODBC's timeouts) or chose this one as a
// deadlock's victim.
bool ehBloqueio(ado::Connection& c, const ado::AdoError& e) {
    if (c.Driver() == "firebird")
        return std::find(std::begin(kBloqueiosFirebird), std::end(kBloqueiosFirebird),
                         e.nativo()) != std::end(kBloqueiosFirebird);
    return e.nativo() == 1222 || e.nativo() == 1205 || temEstadoSql(e, "55P03") ||
           temEstadoSql(e, "HYT0") || temEstadoSql(e, "40");
}

bool ehDuplicada(ado::Connection& c, const ado::AdoError& e) {
    if (c.Driver() == "firebird")
        return std::find(std::begin(kDuplicadasFirebird), std::end(kDuplicadasFirebird),
                         e.nativo()) != std::end(kDuplicadasFirebird);
    return temEstadoSql(e, "23");
}

// A text literal for the guard's own statements (never on Jet, which takes no guard).
std::string literal(const std::string& texto) { return "'" + Replace(texto, "'", "''") + "'"; }

std::string chave() {
    return std::string(" WHERE INTEGRACAO = ") + literal(IntegracaoGuarda) +
           " AND CAMPO = " + literal(CampoGuarda);
}

// Who takes the guard. Only the first run's insert is ever committed: the row then says which
// workstation made it; the update only locks it.
std::string quemSegura() {
    std::string v = NomeComputador() + " pid " + std::to_string(IdentificadorProcesso()) +
                    " desde " + Variant(VbDate::now()).toString();
    return v.substr(0, 250);
}

}  // namespace

double EsperaExecucaoSegundos() {
    if (auto v = VariavelAmbiente("TECORA_ESPERA_EXECUCAO_S")) {
        char* fim = nullptr;
        double s = std::strtod(v->c_str(), &fim);
        if (fim && *fim == '\0' && s >= 0) return s;
    }
    return EsperaPadraoSegundos;
}

GuardaExecucao::~GuardaExecucao() { Liberar(); }

void GuardaExecucao::Liberar() {
    obtida_ = false;
    if (!conexao_) return;
    try {
        if (conexao_->State() == ado::adStateOpen) {
            if (conexao_->InTransaction()) conexao_->RollbackTrans();
            conexao_->Close();
        }
    } catch (...) {
        // a connection that is gone has let the row go with it
    }
    conexao_.reset();
}

// One attempt: true when the row is now held by this connection's open transaction, false
// when another connection holds it; a conflict raises.
bool GuardaExecucao::tentar(bool ensaio) {
    const std::string atualizar =
        "UPDATE CONFIGINTEGRACAO SET VALOR = " + literal(quemSegura()) + chave();
    const std::string inserir = "INSERT INTO CONFIGINTEGRACAO (INTEGRACAO, CAMPO, VALOR) VALUES (" +
                                literal(IntegracaoGuarda) + ", " + literal(CampoGuarda) + ", " +
                                literal(quemSegura()) + ")";
    for (bool outraVez = false;; outraVez = true) {
        conexao_->BeginTrans();
        if (conexao_->Execute(atualizar) > 0) return true;
        // The first run of the installation makes the row, once and for all, committed by
        // itself; a dry run keeps its insert in the open transaction, held there and undone at
        // the end. Another workstation making it at the same time is no error.
        if (!ensaio) conexao_->RollbackTrans();
        try {
            conexao_->Execute(inserir);
            if (ensaio) return true;
        } catch (const ado::AdoError& e) {
            if (!ehDuplicada(*conexao_, e)) throw;
            if (conexao_->InTransaction()) conexao_->RollbackTrans();
            // The key is taken but the row not to be seen: another workstation's insert, not
            // yet committed, holds it.
            if (outraVez) return false;
        }
    }
}

EstadoGuarda GuardaExecucao::Adquirir(const std::string& stringConexao, double esperaSegundos,
                                      bool ensaio, const std::function<void()>& aoEsperar) {
    Liberar();
    esperados_ = 0;
    conexao_ = std::make_unique<ado::Connection>();
    conexao_->ConnectionString = stringConexao;
    conexao_->Open();
    const auto inicio = std::chrono::steady_clock::now();
    for (bool primeira = true;; primeira = false) {
        bool livre = false;
        try {
            livre = tentar(ensaio);
        } catch (const ado::AdoError& e) {
            if (!ehBloqueio(*conexao_, e)) throw;
        }
        if (!primeira || !livre)
            esperados_ =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        if (livre) {
            obtida_ = true;
            return EstadoGuarda::Obtida;
        }
        if (conexao_->InTransaction()) conexao_->RollbackTrans();
        if (primeira && aoEsperar) aoEsperar();
        if (esperados_ >= esperaSegundos) return EstadoGuarda::OutraEstacao;
        Pausa(IntervaloSegundos);
    }
}

}  // namespace tecora
