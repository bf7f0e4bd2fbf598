// A driver between Connection and the real one, for Connection::Rastro.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/driver.h"

namespace tecora::ado {

// Passes everything to the real driver and tells the connection's trace what was sent.
class DriverRastreado : public driver::Driver {
  public:
    DriverRastreado(std::shared_ptr<driver::Driver> d,
                    std::function<void(Connection::Comando&&)> r);
    std::string nome() const override;
    bool aberto() const override;
    void fechar() override;
    std::unique_ptr<driver::Cursor> consultar(const std::string& sql,
                                              const std::vector<Variant>& p) override;
    int32_t executar(const std::string& sql, const std::vector<Variant>& p) override;
    int32_t inserir(const std::string& sql, const std::vector<Variant>& p) override;
    // Nothing is sent to run, so nothing is traced.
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
    std::shared_ptr<driver::Driver> d_;
    std::function<void(Connection::Comando&&)> r_;
};

}  // namespace tecora::ado
