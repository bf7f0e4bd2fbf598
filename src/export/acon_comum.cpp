/*
 * Shared helpers for the export jobs: number and date text for exported records, record assembly,
 * a cached lookup of complementary data by process number, and error handling that writes to
 * HISTINTEGRACAO. FormataNumero and Arredonda2 round through digitosArredondados, which rounds on
 * decimal digit strings. On failure EncerraJobComErro ends the transactions, the output and the
 * recordsets, then GravaErroJob turns the exception being handled, read by ErroAtual, into a
 * history row through GravaHistorico. ErroAtual rethrows the current exception, so it and its
 * callers must run inside a catch handler.
 */
#include "export/acon_comum.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "export/arquivo_interface.h"
#include "platform/codepage.h"
#include "platform/io.h"

namespace tecora::acon {

namespace {

// The magnitude of a number as decimal digits with `casas` decimals, rounded half away from
// zero on its 15 significant digits (so 2.675 rounds to 2.68, as VB's Format does).
void digitosArredondados(double valor, int casas, std::string& inteiro, std::string& fracao) {
    // Infinity and NaN raise Overflow before any digits are taken.
    if (!std::isfinite(valor)) raiseVb(vberr::Overflow);
    char buf[64];
    // %.14e gives 15 significant digits and then the exponent after 'e'; for 2.675 the mantissa is
    // 267500000000000 and the exponent 0.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(valor));
    std::string mantissa;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mantissa += *p;
    int expoente = std::atoi(p + 1);
    // Digit string with the decimal point after `ponto` digits.
    int ponto = expoente + 1;
    // Values below 1 get leading zeros so the point falls after the first digit: 0.004 (exponent
    // -3, ponto -2) becomes 000400..., ponto 1.
    if (ponto <= 0) {
        mantissa.insert(0, static_cast<size_t>(1 - ponto), '0');
        ponto = 1;
    }
    size_t manter = static_cast<size_t>(ponto + casas);
    // Large values need more digits than the 15: 1e20 with 2 decimals needs 23 plus the rounding
    // digit, so zeros are appended.
    if (mantissa.size() < manter + 1) mantissa.append(manter + 1 - mantissa.size(), '0');
    // The digit after the kept ones decides: for 2.675 with 2 decimals manter is 3, digit '5'
    // rounds 267 up to 268.
    bool sobe = mantissa[manter] >= '5';
    mantissa.resize(manter);
    if (sobe) {
        int i = static_cast<int>(manter) - 1;
        for (; i >= 0; --i) {
            if (mantissa[static_cast<size_t>(i)] == '9') {
                mantissa[static_cast<size_t>(i)] = '0';
            } else {
                ++mantissa[static_cast<size_t>(i)];
                break;
            }
        }
        // A carry out of every digit adds a new leading 1: 9.999 with 2 decimals goes 999 to 000
        // to 1000 with ponto 2, i.e. 10.00.
        if (i < 0) {
            mantissa.insert(0, 1, '1');
            ++ponto;
        }
    }
    inteiro = mantissa.substr(0, static_cast<size_t>(ponto));
    fracao = mantissa.substr(static_cast<size_t>(ponto));
    size_t nz = inteiro.find_first_not_of('0');
    // Leading zeros are stripped, keeping one 0 when nothing else remains.
    inteiro = nz == std::string::npos ? "0" : inteiro.substr(nz);
}

bool zeros(const std::string& inteiro, const std::string& fracao) {
    return inteiro == "0" && fracao.find_first_not_of('0') == std::string::npos;
}

int numeroVbDeErrno(int e) {
    switch (e) {
        case ENOSPC:
#ifdef EDQUOT  // Windows reports a full quota as a full disk
        case EDQUOT:
#endif
            return vberr::DiskFull;
        case ENOENT:
        case ENOTDIR:
            return vberr::PathNotFound;
        case EEXIST:
            return vberr::FileAlreadyExists;
        case EACCES:
        case EPERM:
        case EROFS:
            return vberr::PermissionDenied;
        default:
            return vberr::DeviceIo;
    }
}

}  // namespace

const Regional& regional() {
    // Built once, on first use; C++ makes that initialization thread-safe.
    static const Regional r;
    return r;
}

std::string FormataNumero(double valor) {
    const Regional& r = regional();
    std::string inteiro, fracao;
    digitosArredondados(valor, r.casasDecimais, inteiro, fracao);
    std::string agrupado;
    for (size_t i = 0; i < inteiro.size(); ++i) {
        // A separator goes before each digit that starts a group of three counted from the right:
        // 1234567 gives 1, 234, 567 joined by the regional separator.
        if (i > 0 && (inteiro.size() - i) % 3 == 0) agrupado += r.separadorMilhar;
        agrupado += inteiro[i];
    }
    std::string texto = agrupado;
    if (!fracao.empty()) texto += r.separadorDecimal + fracao;
    // The sign is judged on the rounded digits, so -0.001 with 2 decimals prints as zeros without
    // a minus.
    if (valor < 0 && !zeros(inteiro, fracao)) texto.insert(0, "-");
    return texto;
}

std::string TextoValor(double valor) {
    std::string texto;
    // Drops every '.' and ',' character, so with those as the regional separators 1.234,50 gives
    // 123450.
    for (char c : FormataNumero(valor))
        if (c != ',' && c != '.') texto += c;
    return texto;
}

double Arredonda2(double valor) {
    std::string inteiro, fracao;
    digitosArredondados(valor, 2, inteiro, fracao);
    // Rebuilt from the rounded digits with the sign put back; -0.001 gives -0.0.
    double v = std::strtod((inteiro + "." + fracao).c_str(), nullptr);
    return valor < 0 ? -v : v;
}

std::string TextoNumeroRegional(double valor) {
    if (!std::isfinite(valor)) raiseVb(vberr::Overflow);
    char buf[64];
    // Whole numbers below 1e15 print without decimals; others use %.15g, which may give exponent
    // form, and only the decimal point is replaced.
    if (valor == std::trunc(valor) && std::fabs(valor) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", valor);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.15g", valor);
    std::string s = buf;
    size_t p = s.find('.');
    if (p != std::string::npos) s.replace(p, 1, regional().separadorDecimal);
    return s;
}

std::string NumeroSql(const Variant& valor) {
    double v = ValorNumerico(valor);
    char buf[64];
    // Same choice as TextoNumeroRegional, but the decimal point stays '.'.
    if (v == std::trunc(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string DataComSeculo(const Variant& data) {
    if (data.isNull() || data.isEmpty()) raiseVb(94);
    VbDate d = data.toDate();
    int ano, mes, dia, h, m, s;
    d.parts(ano, mes, dia, h, m, s);
    // A century digit goes before yymmdd: 1 from year 2000 on and 0 before, so a date in 1999
    // reads 0 followed by yymmdd.
    return (ano >= 2000 ? "1" : "0") + d.format("yymmdd");
}

// The century digit is always 1 here.
std::string DataHoje() { return "1" + VbDate::today().format("yymmdd"); }

std::string HoraAgora() { return VbDate::now().format("hhnnss"); }

std::string MontaRegistro(const std::vector<std::string>& campos) {
    std::string r;
    // Reserves the exact size: each field plus its comma, plus CR LF. The last field also ends in
    // a comma: {a, b} gives a,b, followed by CR LF.
    size_t total = 2;
    for (const auto& c : campos) total += c.size() + 1;
    r.reserve(total);
    for (const auto& c : campos) {
        r += c;
        r += ',';
    }
    r += "\r\n";
    return r;
}

void VerificaCampo(const std::string& valor, const std::string& descricao) {
    // A comma or line break would split the record MontaRegistro builds, so such a value stops the
    // item with a FalhaItem.
    if (valor.find_first_of(",\r\n") != std::string::npos)
        throw FalhaItem{NaoExportado + descricao + " contém vírgula ou quebra de linha (" + valor +
                        ")"};
}

std::string Complementares::operator()(const std::string& registro) {
    // A blank number matches no process by number: the plain lookup says what it gives.
    if (Vazio(Variant(registro)))
        return TiraNulo(ConsultaDados(ex, "processosabertos", 2, Variant(registro), "registro",
                                      "complementar"));
    // Any other number is answered from a map of every process with a non-null complement, read
    // once on the first call and kept for the object's life, so rows changed later are not seen.
    if (!lidos_) {
        std::unique_ptr<ado::Recordset> rs;
        AbrirRs(ex, rs,
                "Select " + MaiusculaSql(ex, "Registro") +
                    " As Chave, Complementar From ProcessosAbertos Where Not (Complementar is "
                    "null)",
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        for (; !rs->Eof(); rs->MoveNext()) {
            // The database compares texts without their trailing blanks.
            std::string chave = rs->Fields("Chave").Value().toString();
            // On an all-blank key find_last_not_of gives npos, and npos + 1 wraps to 0, erasing it
            // all.
            chave.erase(chave.find_last_not_of(' ') + 1);
            // emplace keeps the first row when two keys are equal after trimming.
            porRegistro_.emplace(chave, TiraNulo(rs->Fields("Complementar").Value()));
        }
        FecharRs(rs);
        lidos_ = true;
    }
    // The key is trimmed on both sides and upper-cased to match the upper-cased column; a number
    // not found gives an empty string.
    auto achado = porRegistro_.find(UCase(LCase(Trim(registro))));
    return achado == porRegistro_.end() ? std::string() : achado->second;
}

void GravaHistorico(Execucao& ex, const std::string& descricao, const std::string& registro) {
    // Counted first: the run has a problem to report even if the row cannot be written.
    ex.relatorio.Erro();
    // A document that still fails is taken again by every run: it keeps one current row (today's
    // date, as the first failure wrote it) instead of one more per run.
    if (!registro.empty())
        SQLExecute(ex, "DELETE FROM HISTINTEGRACAO WHERE INTEGRACAO = " + Aspas(ex, Integracao) +
                           " AND REGISTRO = " + Aspas(ex, registro) +
                           " AND DESCRICAO = " + Aspas(ex, descricao));
    // No column list: the values follow the table's column order, with date, time as hh:nn:ss,
    // integration, description and record.
    SQLExecute(ex, "INSERT INTO HISTINTEGRACAO VALUES(" + DataSql(ex, Variant(VbDate::today())) +
                       ", " + Delimita(ex, VbDate::now().format("hh:nn:ss")) + ", " +
                       Aspas(ex, Integracao) + ", " + Aspas(ex, descricao) + ", " +
                       Aspas(ex, registro) + ")");
    // Counted only after the row is in; an exception from either statement skips it.
    ex.contarHistorico(true);
}

void ErroArquivo(int erro, const std::string& caminho) {
    // errno codes without a case of their own map to DeviceIo.
    int n = numeroVbDeErrno(erro);
    raiseVb(n, descricaoVb(n) + ": " + caminho + " (" + std::strerror(erro) + ")");
}

void ErroAtual(int32_t& numero, std::string& descricao) {
    try {
        // Rethrows the exception being handled, so this must run inside a catch handler, or
        // std::terminate is called. Handlers are tried in order, so VbError and ErroIo keep their
        // own numbers ahead of the general std::exception case.
        throw;
    } catch (const VbError& e) {
        numero = e.numero();
        descricao = e.descricao();
    } catch (const io::ErroIo& e) {
        numero = numeroVbDeErrno(e.codigo());
        descricao = descricaoVb(numero) + ": " + e.what();
    } catch (const std::exception& e) {
        numero = vberr::InternalError;
        descricao = e.what();
    } catch (...) {
        numero = vberr::InternalError;
        descricao = descricaoVb(numero);
    }
}

void GravaErroJob(Execucao& ex, const std::string& rotina, int32_t linha) {
    int32_t numero = 0;
    std::string descricao;
    ErroAtual(numero, descricao);
    // Line breaks become spaces so the description stays on one line.
    for (char& c : descricao)
        if (c == '\n') c = ' ';
    try {
        // With an empty registro GravaHistorico skips the delete, so each such failure adds a row.
        GravaHistorico(ex,
                       "Ocorreu o erro " + std::to_string(numero) + " - " + descricao + " em " +
                           rotina + " na linha " + std::to_string(linha),
                       "");
    } catch (...) {
        // The database is gone as well: the problem is still counted for the exit status.
    }
}

void EncerraJobComErro(Execucao& ex, const std::string& rotina, int32_t linha, bool trabalho,
                       bool emTransacao, ArquivoInterface* saida,
                       std::initializer_list<std::unique_ptr<ado::Recordset>*> recordsets) {
    // Pending work is committed, or rolled back when the commit fails; failures are swallowed so
    // the error can still be recorded.
    if (trabalho) {
        try {
            CommitTrans(ex);
        } catch (...) {
            try {
                RollbackTrans(ex);
            } catch (...) {
            }
        }
    }
    // An open transaction is rolled back whatever happened above.
    if (emTransacao) {
        try {
            RollbackTrans(ex);
        } catch (...) {
        }
    }
    if (saida) saida->desfazer();
    try {
        // One try covers the whole loop, so a failure closing one recordset skips the ones after
        // it.
        for (auto* rs : recordsets) FecharRs(*rs);
    } catch (...) {
    }
    // Runs last, after transactions, output and recordsets are dealt with; it still needs the
    // caller's catch handler, since ErroAtual rethrows.
    GravaErroJob(ex, rotina, linha);
}

}  // namespace tecora::acon
