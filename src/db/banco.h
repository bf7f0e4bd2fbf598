// The single connection and the recordset wrappers that every job uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ado/ado.h"

namespace tecora {

using RecordsetPtr = std::unique_ptr<ado::Recordset>;

// Passwords: settings whose defaults are the product's; never written to the INI file, a log,
// HISTORICO or an error text. Read from the environment (TECORA_FB_PASSWORD,
// TECORA_FB_ALT_PASSWORD, TECORA_ACCESS_PASSWORD).
std::string SenhaFirebird(bool alternativa);
std::string SenhaAccess();
// The Access database file (the installation keeps it where it likes): TECORA_ACCESS_DB.
std::string ArquivoAccess();

// Builds the connection string for the back-end kind (ctx().tipoBanco) and the INI path.
std::string MontaStringConexao(const std::string& caminhoIni);
void AbrirDB(int modo, const std::string& caminhoIni);
void FecharDB();
int16_t EstadoConexao();
void BeginTrans();
void CommitTrans();
void RollbackTrans();
void SQLExecute(const std::string& sql, int32_t& registrosAfetados, int16_t opcoes = -1);
void SQLExecute(const std::string& sql);  // uses ctx().registrosAfetados
// With "?" parameters, given in order (text, numbers, dates and Null keep their types; no
// literal to format): the statements a job repeats per row, prepared once by the connection.
void SQLExecute(const std::string& sql, const std::vector<Variant>& parametros,
                int32_t& registrosAfetados);
void SQLExecute(const std::string& sql, const std::vector<Variant>& parametros);
void OpenSchema(RecordsetPtr& rs, int esquema, const std::vector<Variant>& restricoes);
void AbrirRs(RecordsetPtr& rs, const std::string& sql, int16_t cursorLocation, int cursorType,
             int lockType, int16_t opcoes);
void AbrirRs(RecordsetPtr& rs, const std::string& sql, const std::vector<Variant>& parametros,
             int16_t cursorLocation, int cursorType, int lockType, int16_t opcoes);
void FecharRs(RecordsetPtr& rs, bool liberar = true);
void CompactaDados(const std::string& caminho);

}  // namespace tecora
