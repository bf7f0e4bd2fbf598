// A driver between Connection and the real one for a session whose changes must all be undone
// (Connection::Ensaio): one outer transaction for the whole session, rolled back when it closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/driver.h"

namespace tecora::ado {

// The caller's transactions become savepoints of the outer transaction: BeginTrans creates one,
// CommitTrans releases it and RollbackTrans rolls back to it. A statement run outside them gets
// a savepoint of its own, so that a failed one undoes only itself, as with auto-commit.
class DriverEnsaio : public driver::Driver {
  public:
    // Starts the outer transaction; a clear error where the back-end has no savepoints.
    explicit DriverEnsaio(std::shared_ptr<driver::Driver> d);
    ~DriverEnsaio() override;
    std::string nome() const override;
    bool aberto() const override;
    // Rolls the outer transaction back and closes the real driver.
    void fechar() override;
    std::unique_ptr<driver::Cursor> consultar(const std::string& sql,
                                              const std::vector<Variant>& p) override;
    int32_t executar(const std::string& sql, const std::vector<Variant>& p) override;
    int32_t inserir(const std::string& sql, const std::vector<Variant>& p) override;
    std::shared_ptr<const std::vector<driver::Coluna>> descrever(const std::string& sql,
                                                                 bool temParametros) override;
    void iniciar() override;
    void confirmar() override;
    void desfazer() override;
    bool emTransacao() const override;
    std::vector<std::string> chavePrimaria(const std::string& t) override;
    std::vector<driver::ColunaSchema> colunas(const std::string& t) override;
    std::string citar(const std::string& i) const override;
    PontoSalvamento pontoSalvamento(const std::string& nome) const override;

  private:
    // Runs f in a savepoint of its own when the caller has no transaction open.
    template <class F>
    auto sozinho(F&& f) -> decltype(f());

    std::shared_ptr<driver::Driver> d_;
    PontoSalvamento trans_, comando_;
    bool transacao_ = false;  // the caller's transaction, i.e. savepoint trans_, is open
};

}  // namespace tecora::ado
