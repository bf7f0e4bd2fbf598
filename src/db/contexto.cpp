/*
 * Implements the process-wide Contexto that ctx() returns as one function-local static. reiniciar
 * resets it between test runs, contarHistorico routes history counts to pending or committed
 * totals, and codeBase creates the customs work area on first use.
 */
#include "db/contexto.h"

#include "dbf/clsCodeBase.h"

namespace tecora {

Contexto::Contexto() = default;
Contexto::~Contexto() = default;

// conexao, stringConexao, servidor, usuarioBanco and registrosAfetados are left as they are.
void Contexto::reiniciar() {
    caminhoIni.clear();
    tipoBanco.clear();
    dirDovane.clear();
    nota.clear();
    baixaDireta = false;
    usuario.clear();
    codFilial = 0;
    sqlCompartilhado.clear();
    codeBase_.reset();
    procedimentos.fill(0);
    problemasReportados = 0;
    linhasRegistro.clear();
    ensaio = false;
    contagem = {};
    segundosEntreTentativas = 2;
    guardaCodigos = false;
    proximosCodigos.clear();
}

void Contexto::contarHistorico(bool integracao, const std::string& insercao) {
    // A count is pending only while the connection is open and inside a transaction.
    bool pendente = conexao && conexao->State() == ado::adStateOpen && conexao->InTransaction();
    auto& p = pendente ? contagem.pendentes.historicoIntegracao : contagem.historicoIntegracao;
    auto& h = pendente ? contagem.pendentes.historico : contagem.historico;
    ++(integracao ? p : h);
    if (pendente && !integracao && !insercao.empty())
        contagem.pendentes.insercoesHistorico.push_back(insercao);
}

Contexto& ctx() {
    static Contexto c;
    return c;
}

clsCodeBase& Contexto::codeBase() {
    if (!codeBase_) codeBase_ = std::make_shared<clsCodeBase>();
    return *codeBase_;
}

}  // namespace tecora
