// Small helpers the customs importers share: raw field text, numbers and dates of the dBASE
// tables, record locks, table selection that fails loudly, and staging-row defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ado/ado.h"
#include "db/execucao.h"
#include "dbf/clsCodeBase.h"
#include "platform/vb.h"

namespace tecora::importacao {

// Field text of the current record of the selected table, untrimmed. NUL bytes (padding some
// writers leave) become blanks, so that no text is cut when it reaches a statement.
std::string Campo(clsCodeBase& cb, const std::string& nome);
// Same, trimmed.
std::string CampoAparado(clsCodeBase& cb, const std::string& nome);
// The text up to its first NUL.
std::string AteNulo(const std::string& s);
// Blanks on the right up to `largura` characters (never cuts).
std::string Preenche(const std::string& s, size_t largura);
// First `n` characters (UTF-8 aware).
std::string Corta(const std::string& s, size_t n);
// The value of a text field of a staging recordset: cut to the field's size.
std::string cortado(ado::Recordset& rs, const std::string& campo, const std::string& s);

// Numeric value of a dBASE text: a decimal point whatever the locale; blank is 0.
double Numero(const std::string& texto);
// A YYYYMMDD text as a date, when it forms one.
std::optional<VbDate> DataDbf(const std::string& texto);
// Invariant number text ("2", "0.5", "-1250.5").
std::string NumeroTexto(double v);
// -1 / 0 of a database boolean (Null, Empty: false).
bool Verdadeiro(const Variant& v);
inline const char* Flag(bool b) { return b ? "-1" : "0"; }
// The value of a statement parameter for what was written as a plain number in SQL: a whole
// number as a Long, any other as a Double (a text that is no number raises type mismatch).
Variant NumeroParametro(double v);
Variant NumeroParametro(const std::string& texto);

// Selects a table and its index. False (no exception) when the table cannot be selected or
// its index is not open; the work area has then shown its own box.
bool Selecionar(clsCodeBase& cb, const std::string& tabela, const std::string& indice);
// Same, raising a run-time error that names the table: for tables a run cannot do without.
void SelecionarObrigatoria(clsCodeBase& cb, const std::string& tabela, const std::string& indice);

// Tables that a run reads only when present: a missing one is treated as holding no record,
// and is tried (and its box shown) only once per run.
class Opcionais {
  public:
    bool Selecionar(clsCodeBase& cb, const std::string& tabela, const std::string& indice);

  private:
    std::set<std::string> ausentes_;
};

// Every walk and seek of the importers goes through these: the same as DBFGotop, DBFSkip and
// DBFSeek, but an engine failure (a damaged index, or one written for another table) raises a
// run-time error for the caller's handler, where those members end the walk with a plain box or
// report the key as not found.
void IrTopo(clsCodeBase& cb);
void Pular(clsCodeBase& cb);
bool Buscar(clsCodeBase& cb, const std::string& chave, const std::string& campo);

// A field of the current row; Null when the recordset is off its rows.
Variant valorAtual(ado::Recordset& rs, const std::string& campo);

// Locks the current record of the selected table with 5 attempts; true when locked.
bool BloquearAtual(clsCodeBase& cb);
// Releases the locks of the selected table, writing its changed record; raises on failure.
void Desbloquear(clsCodeBase& cb);

// AddNew on a staging recordset, with zero, false or "" in every field that accepts no Null,
// so that fields the copy leaves alone do not fail the save.
void NovaLinhaStaging(ado::Recordset& rs);

// Raised when the work area was closed under a run (the client import's failure path).
struct AreaFechada : VbError {
    AreaFechada() : VbError(91, "A área de trabalho do Dovane foi fechada") {}
};

// The process import's test points: the platform's PontoDeTeste, under the process import's
// variable.
void PontoDeTeste(const char* ponto, const std::string& registro);

// The RIIMPO key field: Codigo once the finance side carries DOS codes, else CodChave.
std::string campoChaveRiimpo(Execucao& ex);

// One field of an in-memory staging recordset.
struct CampoStaging {
    const char* nome;
    int tipo;
    int32_t tamanho;
    bool anulavel;
};

// A new, open staging recordset with the given fields in order.
template <size_t N>
std::unique_ptr<ado::Recordset> NovoStaging(const CampoStaging (&campos)[N]) {
    auto rs = std::make_unique<ado::Recordset>();
    for (const auto& c : campos)
        rs->FieldsAppend(c.nome, c.tipo, c.tamanho, c.anulavel ? ado::adFldIsNullable : 0);
    rs->Open();
    return rs;
}

}  // namespace tecora::importacao
