/*
 * Decorates a driver so that each statement and transaction command is reported to a callback and
 * then passed on unchanged. Reads of metadata, descriptions and state go through without a report.
 * The callback gets the SQL text and parameters as given, and transaction commands come with an
 * empty text.
 */
#include "ado/driver_rastreado.h"

namespace tecora::ado {

DriverRastreado::DriverRastreado(std::shared_ptr<driver::Driver> d,
                                 std::function<void(Connection::Comando&&)> r)
    : d_(std::move(d)), r_(std::move(r)) {}

std::string DriverRastreado::nome() const { return d_->nome(); }

bool DriverRastreado::aberto() const { return d_->aberto(); }

void DriverRastreado::fechar() { d_->fechar(); }

std::unique_ptr<driver::Cursor> DriverRastreado::consultar(const std::string& sql,
                                                           const std::vector<Variant>& p) {
    // The report comes first, so a statement that then fails still appears in the trace.
    r_({Connection::Comando::Consulta, sql, p});
    return d_->consultar(sql, p);
}

int32_t DriverRastreado::executar(const std::string& sql, const std::vector<Variant>& p) {
    r_({Connection::Comando::Execucao, sql, p});
    return d_->executar(sql, p);
}

int32_t DriverRastreado::inserir(const std::string& sql, const std::vector<Variant>& p) {
    // An insert is reported as an ordinary execution, so the trace does not tell it apart from
    // executar.
    r_({Connection::Comando::Execucao, sql, p});
    return d_->inserir(sql, p);
}

std::shared_ptr<const std::vector<driver::Coluna>> DriverRastreado::descrever(
    const std::string& sql, bool temParametros) {
    return d_->descrever(sql, temParametros);
}

void DriverRastreado::iniciar() {
    // Reported before the real driver is asked, even when that driver then refuses, for instance
    // because a transaction is already open.
    r_({Connection::Comando::Inicio, "", {}});
    d_->iniciar();
}

void DriverRastreado::confirmar() {
    r_({Connection::Comando::Confirmacao, "", {}});
    d_->confirmar();
}

void DriverRastreado::desfazer() {
    r_({Connection::Comando::Desfazer, "", {}});
    d_->desfazer();
}

bool DriverRastreado::emTransacao() const { return d_->emTransacao(); }

std::vector<std::string> DriverRastreado::chavePrimaria(const std::string& t) {
    return d_->chavePrimaria(t);
}

std::vector<driver::ColunaSchema> DriverRastreado::colunas(const std::string& t) {
    return d_->colunas(t);
}

std::string DriverRastreado::citar(const std::string& i) const { return d_->citar(i); }

driver::Driver::PontoSalvamento DriverRastreado::pontoSalvamento(const std::string& nome) const {
    return d_->pontoSalvamento(nome);
}

}  // namespace tecora::ado
