// SQL dialect of the three back-ends and the shared lookups.
#pragma once

#include <cstdint>
#include <string>

#include "db/banco.h"
#include "db/execucao.h"

namespace tecora {

std::string Delimita(Execucao& ex, const std::string& valor);
std::string DataSql(Execucao& ex, const Variant& valor);
// The value of a date parameter where DataSql writes a literal: the day alone, or Null when the
// value is not a date; no text, so no day-first or month-first reading.
Variant DataParametro(const Variant& valor);
std::string FormataSql(Execucao& ex, const std::string& expressao, const std::string& formato);
std::string MaiusculaSql(Execucao& ex, const std::string& expressao);
std::string AbsSql(Execucao& ex, const std::string& expressao);
bool Primeiro(Execucao& ex, ado::Recordset& rs);
int16_t TipoCampo(Execucao& ex, const std::string& tabela, const std::string& campo);
bool DbSeek(Execucao& ex, ado::Recordset& rs, std::string& campo, const Variant& valor,
            bool exato = false, bool manterEspacos = false);
int32_t UltimoCodigo(Execucao& ex, const std::string& tabela, bool buscaLacuna,
                     const std::string& campo);
int32_t UltCodPakiro(Execucao& ex, const std::string& tabela, const std::string& campo);

// While one of these lives, UltCodPakiro reads a table's highest key once and hands out the
// keys after it as the run writes them (CodigoGravado), instead of a scan per key. A collision
// with another writer or a rollback drops what was counted (EsqueceCodigos), so the next key is
// read again. Without one, every call reads the table as before.
class CodigosDaExecucao {
  public:
    explicit CodigosDaExecucao(Execucao& ex);
    ~CodigosDaExecucao();
    CodigosDaExecucao(const CodigosDaExecucao&) = delete;
    CodigosDaExecucao& operator=(const CodigosDaExecucao&) = delete;

  private:
    Execucao& ex_;
    bool anterior_;
};
// `codigo` of `tabela`.`campo` was written: the next key handed out is above it.
void CodigoGravado(Execucao& ex, const std::string& tabela, const std::string& campo,
                   int32_t codigo);
void EsqueceCodigos(Execucao& ex);

Variant ConsultaDados(Execucao& ex, const std::string& tabela, int16_t tipo,
                      const Variant& valor = Variant(), std::string campoBusca = "",
                      std::string campoRetorno = "", bool usarIndice = false,
                      const std::string& indice = "");

}  // namespace tecora
