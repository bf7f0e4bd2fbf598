// SQL dialect of the three back-ends and the shared lookups.
#pragma once

#include <cstdint>
#include <string>

#include "db/banco.h"

namespace tecora {

std::string Delimita(const std::string& valor);
std::string DataSql(const Variant& valor);
std::string FormataSql(const std::string& expressao, const std::string& formato);
std::string MaiusculaSql(const std::string& expressao);
std::string AbsSql(const std::string& expressao);
bool Primeiro(ado::Recordset& rs);
int16_t TipoCampo(const std::string& tabela, const std::string& campo);
bool DbSeek(ado::Recordset& rs, std::string& campo, const Variant& valor, bool exato = false,
            bool manterEspacos = false);
int32_t UltimoCodigo(const std::string& tabela, bool buscaLacuna, const std::string& campo);
int32_t UltCodPakiro(const std::string& tabela, const std::string& campo);
Variant ConsultaDados(const std::string& tabela, int16_t tipo, const Variant& valor = Variant(),
                      std::string campoBusca = "", std::string campoRetorno = "",
                      bool usarIndice = false, const std::string& indice = "");

}  // namespace tecora
