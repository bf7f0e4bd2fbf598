// The single connection and the recordset wrappers that every job uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "db/execucao.h"

namespace tecora {

using RecordsetPtr = std::unique_ptr<ado::Recordset>;

// Passwords: settings whose defaults are the product's; never written to the INI file, a log,
// HISTORICO or an error text. Read from the environment (TECORA_FB_PASSWORD,
// TECORA_FB_ALT_PASSWORD, TECORA_ACCESS_PASSWORD).
std::string SenhaFirebird(bool alternativa);
std::string SenhaAccess();
// The Access database file (the installation keeps it where it likes): TECORA_ACCESS_DB.
std::string ArquivoAccess();

// Builds the connection string for the back-end kind (ex.tipoBanco) and the INI path.
std::string MontaStringConexao(Execucao& ex, const std::string& caminhoIni);
void AbrirDB(Execucao& ex, int modo, const std::string& caminhoIni);
void FecharDB(Execucao& ex);
int16_t EstadoConexao(Execucao& ex);
void BeginTrans(Execucao& ex);
void CommitTrans(Execucao& ex);
void RollbackTrans(Execucao& ex);
// The same for the work since savepoint `nome` of the open transaction, when `marca` was what
// was pending: the history rows reported since are written again inside the transaction, and
// keys are read again. The savepoint stays.
void RollbackToSavepoint(Execucao& ex, const std::string& nome, const Contagem::Pendentes& marca);
void SQLExecute(Execucao& ex, const std::string& sql, int32_t& registrosAfetados,
                int16_t opcoes = -1);
void SQLExecute(Execucao& ex, const std::string& sql);
// With "?" parameters, given in order (text, numbers, dates and Null keep their types; no
// literal to format): the statements a job repeats per row, prepared once by the connection.
void SQLExecute(Execucao& ex, const std::string& sql, const std::vector<Variant>& parametros,
                int32_t& registrosAfetados);
void SQLExecute(Execucao& ex, const std::string& sql, const std::vector<Variant>& parametros);
void OpenSchema(Execucao& ex, RecordsetPtr& rs, int esquema,
                const std::vector<Variant>& restricoes);
void AbrirRs(Execucao& ex, RecordsetPtr& rs, const std::string& sql, int16_t cursorLocation,
             int cursorType, int lockType, int16_t opcoes);
void AbrirRs(Execucao& ex, RecordsetPtr& rs, const std::string& sql,
             const std::vector<Variant>& parametros, int16_t cursorLocation, int cursorType,
             int lockType, int16_t opcoes);
// AbrirRs for a row the caller knows to be new: the columns of `sql` and no row, without
// running it (Recordset::OpenEmpty).
void AbrirRsVazio(Execucao& ex, RecordsetPtr& rs, const std::string& sql,
                  const std::vector<Variant>& parametros, int16_t cursorLocation, int cursorType,
                  int lockType);
void FecharRs(RecordsetPtr& rs, bool liberar = true);
void CompactaDados(Execucao& ex, const std::string& caminho);

}  // namespace tecora
