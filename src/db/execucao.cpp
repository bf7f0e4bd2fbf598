/*
 * Holds the run's out-of-line parts: the report's status rule, the teardown order of work area and
 * connection, the history counter that splits rows by whether a transaction is open, and the
 * customs work area built on first use, whose errors feed the report's error count.
 */
#include "db/execucao.h"

#include "dbf/clsCodeBase.h"

namespace tecora {

void Relatorio::Recusado(const std::string& processo, const std::string& motivo) {
    contagem.recusados.push_back(processo + " - " + motivo);
}

int Relatorio::Status() const {
    // An end status other than SaidaOk wins; -1 means none was set, so after Encerrar(SaidaOk)
    // errors or rejections still give 3.
    if (encerramento_ >= 0 && encerramento_ != SaidaOk) return encerramento_;
    return erros_ > 0 || !contagem.recusados.empty() ? SaidaComProblemas : SaidaOk;
}

Execucao::Execucao() = default;

Execucao::~Execucao() {
    // The work area closes its tables before the connection goes; neither is left for exit.
    codeBase_.reset();
    if (conexao) {
        // A destructor must not throw, so a failed close is swallowed.
        try {
            if (conexao->State() == ado::adStateOpen) conexao->Close();
        } catch (...) {
            // the server rolls back what the closing could not
        }
        conexao.reset();
    }
}

void Execucao::contarHistorico(bool integracao, const std::string& insercao) {
    bool pendente = conexao && conexao->State() == ado::adStateOpen && conexao->InTransaction();
    auto& c = relatorio.contagem;
    auto& p = pendente ? c.pendentes.historicoIntegracao : c.historicoIntegracao;
    auto& h = pendente ? c.pendentes.historico : c.historico;
    ++(integracao ? p : h);
    // Only HISTORICO statements are kept, and only while pending, so they can be written again
    // after a rollback.
    if (pendente && !integracao && !insercao.empty())
        c.pendentes.insercoesHistorico.push_back(insercao);
}

void Execucao::reiniciarCodeBase() { codeBase_.reset(); }

clsCodeBase& Execucao::codeBase() {
    if (!codeBase_) {
        codeBase_ = std::make_unique<clsCodeBase>();
        codeBase_->AoErro = [this] { relatorio.Erro(); };
    }
    return *codeBase_;
}

}  // namespace tecora
