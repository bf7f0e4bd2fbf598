/*
 * Wraps a real driver so that a whole session runs inside one transaction of that driver which is
 * never committed. The constructor opens that transaction, and fechar closes the real driver,
 * which rolls it back. The caller's BeginTrans, CommitTrans and RollbackTrans map to one fixed
 * savepoint name. Statements run outside it go through sozinho under a second savepoint name, so
 * after the constructor the real driver only sees savepoint commands and the statements
 * themselves.
 */
#include "ado/driver_ensaio.h"

namespace tecora::ado {

DriverEnsaio::DriverEnsaio(std::shared_ptr<driver::Driver> d)
    : d_(std::move(d)),
      trans_(d_->pontoSalvamento("TECORA_ENSAIO_TRANS")),
      comando_(d_->pontoSalvamento("TECORA_ENSAIO_CMD")) {
    // Only criar and voltar are checked: a back-end with an empty liberar still works, because
    // every use of liberar is skipped when it is empty.
    if (trans_.criar.empty() || trans_.voltar.empty())
        driver::erro(adErrFeatureNotAvailable,
                     "Object or provider is not capable of performing requested operation: the " +
                         d_->nome() +
                         " back-end has no savepoints, so a run whose changes are all undone "
                         "cannot be made on it.");
    // No method here calls d_->confirmar, so this outer transaction is never committed.
    d_->iniciar();
}

DriverEnsaio::~DriverEnsaio() {
    try {
        fechar();
    } catch (...) {
        // nothing sensible to do while destroying
    }
}

std::string DriverEnsaio::nome() const { return d_->nome(); }

bool DriverEnsaio::aberto() const { return d_->aberto(); }

void DriverEnsaio::fechar() {
    // Returns early on a closed driver, so the destructor that follows an explicit fechar does
    // nothing.
    if (!d_->aberto()) return;
    transacao_ = false;
    // The real driver ends its cursors and then rolls back the transaction it has open.
    d_->fechar();
}

template <class F>
auto DriverEnsaio::sozinho(F&& f) -> decltype(f()) {
    // Inside the caller's transaction a failure is left to that savepoint, which desfazer rolls
    // back.
    if (transacao_) return f();
    d_->executar(comando_.criar, {});
    try {
        auto r = f();
        if (!comando_.liberar.empty()) d_->executar(comando_.liberar, {});
        return r;
    } catch (...) {
        // Some servers refuse every later statement of a transaction once one failed.
        try {
            d_->executar(comando_.voltar, {});
            if (!comando_.liberar.empty()) d_->executar(comando_.liberar, {});
        } catch (...) {
        }
        // Rethrows the statement's own error; any failure while rolling back to the savepoint is
        // swallowed so it cannot replace that error.
        throw;
    }
}

std::unique_ptr<driver::Cursor> DriverEnsaio::consultar(const std::string& sql,
                                                        const std::vector<Variant>& p) {
    return sozinho([&] { return d_->consultar(sql, p); });
}

int32_t DriverEnsaio::executar(const std::string& sql, const std::vector<Variant>& p) {
    return sozinho([&] { return d_->executar(sql, p); });
}

int32_t DriverEnsaio::inserir(const std::string& sql, const std::vector<Variant>& p) {
    return sozinho([&] { return d_->inserir(sql, p); });
}

std::shared_ptr<const std::vector<driver::Coluna>> DriverEnsaio::descrever(const std::string& sql,
                                                                           bool temParametros) {
    return d_->descrever(sql, temParametros);
}

void DriverEnsaio::iniciar() {
    if (transacao_)
        driver::erro(adErrTransactionExists, "Only one transaction can be active on this session.");
    d_->executar(trans_.criar, {});
    transacao_ = true;
}

void DriverEnsaio::confirmar() {
    if (!transacao_) driver::erro(adErrNoTransaction, "No transaction is active.");
    // The flag is cleared before the release statement, so a failed release still leaves no caller
    // transaction open.
    transacao_ = false;
    if (!trans_.liberar.empty()) d_->executar(trans_.liberar, {});
}

void DriverEnsaio::desfazer() {
    if (!transacao_) driver::erro(adErrNoTransaction, "No transaction is active.");
    transacao_ = false;
    d_->executar(trans_.voltar, {});
    if (!trans_.liberar.empty()) d_->executar(trans_.liberar, {});
}

bool DriverEnsaio::emTransacao() const { return transacao_; }

std::vector<std::string> DriverEnsaio::chavePrimaria(const std::string& t) {
    return d_->chavePrimaria(t);
}

std::vector<driver::ColunaSchema> DriverEnsaio::colunas(const std::string& t) {
    return d_->colunas(t);
}

std::string DriverEnsaio::citar(const std::string& i) const { return d_->citar(i); }

driver::Driver::PontoSalvamento DriverEnsaio::pontoSalvamento(const std::string& nome) const {
    return d_->pontoSalvamento(nome);
}

}  // namespace tecora::ado
