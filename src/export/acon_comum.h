// Shared pieces of the two ACON2000 file jobs: regional number text, record fields, the
// history rows and the file that is only shown once complete.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ado/ado.h"
#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora::acon {

inline const std::string Integracao = "ACON2000";

// The regional formats of the target systems. Both jobs need amounts in hundredths and
// day-month-year dates, so the profile is fixed rather than taken from the machine's locale:
// a different number of decimals would only corrupt the amount fields.
struct Regional {
    int casasDecimais = 2;
    std::string separadorDecimal = ",";
    std::string separadorMilhar = ".";
    std::string formatoData = "dd/mm/yyyy";
};
const Regional& regional();

// The number in the regional number format (decimals, thousands grouping), rounded half away
// from zero on its 15 significant digits as the original's formatting did.
std::string FormataNumero(double valor);
// The amount text: the regional form with every "," and "." removed (7.5 -> "750").
std::string TextoValor(double valor);
// Rounded to two decimals ("#0.00" and read back).
double Arredonda2(double valor);
// The plain text of a number (integers without a decimal part); the regional separator.
std::string TextoNumeroRegional(double valor);
// Plain invariant text of a whole number read from the database (Null counts as 0).
std::string NumeroSql(const Variant& valor);

// Century digit ("1" from 2000 on, else "0") followed by "YYMMDD"; Null raises 94 as VB did.
std::string DataComSeculo(const Variant& data);
// "1" + today's "YYMMDD", and the clock's "HHMMSS" (fields taken per record).
std::string DataHoje();
std::string HoraAgora();

// One record: every field followed by ",", then CR LF.
std::string MontaRegistro(const std::vector<std::string>& campos);

// The processes' complementary numbers, as the lookup of one process by its number gives them
// (the first non-null one of a process whose upper-cased number is the given one), read in one
// statement the first time one is asked for: the jobs write no process row, so that read serves
// the whole run instead of a scan of the processes per record.
class Complementares {
  public:
    explicit Complementares(Execucao& ex) : ex(ex) {}
    std::string operator()(const std::string& registro);

  private:
    Execucao& ex;
    std::unordered_map<std::string, std::string> porRegistro_;
    bool lidos_ = false;
};

// A problem that fails one group (receivables) or movement (payables).
struct FalhaItem {
    std::string mensagem;
};
// A field value that would break the comma-separated record (comma, CR or LF) fails the item
// instead of producing a record the receiver would split wrongly. Its message begins with
// NaoExportado, followed by the field's description.
inline const std::string NaoExportado = "Não foi possível exportar: ";
void VerificaCampo(const std::string& valor, const std::string& descricao);

// Writes a HISTINTEGRACAO row (and counts it as a problem of the run); the same problem of the
// same process written by an earlier run is replaced, not repeated.
void GravaHistorico(Execucao& ex, const std::string& descricao, const std::string& registro);
// The row of a run-time error that ends a job, for the exception being handled.
void GravaErroJob(Execucao& ex, const std::string& rotina, int32_t linha);

class ArquivoInterface;

// The end of a job that failed, inside its catch block: the run's history transaction is
// committed (its rows stay), the final transaction is undone, the file taken back, the
// recordsets closed and the error row written.
void EncerraJobComErro(Execucao& ex, const std::string& rotina, int32_t linha, bool trabalho,
                       bool emTransacao, ArquivoInterface* saida,
                       std::initializer_list<std::unique_ptr<ado::Recordset>*> recordsets);

// The text of the exception being handled: number and description.
void ErroAtual(int32_t& numero, std::string& descricao);

// A file error (errno value) as the run-time error VB gave for it, naming the file.
[[noreturn]] void ErroArquivo(int erro, const std::string& caminho);

}  // namespace tecora::acon
