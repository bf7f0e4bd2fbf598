/*
 * Produces the SQL fragments that differ between the Access, Firebird and SQL Server back ends,
 * and wraps recordset lookups: first row, column type, Find-based seek, next keys and single-value
 * lookup. Next keys can be cached for a run. CodigosDaExecucao enables the cache for its scope,
 * UltCodPakiro reads a table's maximum once into proximosCodigos, and CodigoGravado advances the
 * entry after each insert. The rollbacks in banco.cpp clear the cache. Most functions send errors
 * to TrataErro with the step reached in `linha` and then return false, 0 or an empty Variant.
 */
#include "db/dialeto.h"

#include <cmath>

#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

bool ehTexto(int t) {
    return t == ado::adVarWChar || t == ado::adVarChar || t == ado::adWChar || t == ado::adChar ||
           t == ado::adLongVarChar || t == ado::adLongVarWChar;
}

// The key is "TABELA.CAMPO", trimmed and upper-cased, so "clientes"/"Codigo " and
// "CLIENTES"/"CODIGO" share one entry.
std::string chaveCodigo(const std::string& tabela, const std::string& campo) {
    return UCase(Trim(tabela)) + "." + UCase(Trim(campo));
}

// A number in its plain invariant form for SQL; anything else is a type mismatch.
std::string numeroSql(const Variant& v) {
    double d = v.toDouble();
    return Variant(d).toString();
}

}  // namespace

// Any kind other than FIREBIRD or SQLSERVER, including ACCESS, gets Jet's "#" delimiters.
std::string Delimita(Execucao& ex, const std::string& valor) {
    if (ex.tipoBanco == "FIREBIRD" || ex.tipoBanco == "SQLSERVER") return "'" + valor + "'";
    return "#" + valor + "#";
}

// Non-dates give the literal Null, and an unknown kind gives "". Access and Firebird put the month
// first, SQL Server the day first.
std::string DataSql(Execucao& ex, const Variant& valor) {
    if (!valor.isDate()) return "Null";
    VbDate d = valor.toDate();
    if (ex.tipoBanco == "ACCESS") return "#" + d.format("mm/dd/yyyy") + "#";
    if (ex.tipoBanco == "FIREBIRD") return "'" + d.format("mm/dd/yyyy") + "'";
    if (ex.tipoBanco == "SQLSERVER") return "'" + d.format("dd/mm/yyyy") + "'";
    return "";
}

// floor drops the fraction of the date serial, so the parameter holds midnight of the same day.
Variant DataParametro(const Variant& valor) {
    if (!valor.isDate()) return Variant::null();
    return Variant(VbDate{std::floor(valor.toDate().serial)});
}

std::string FormataSql(Execucao& ex, const std::string& expressao, const std::string& formato) {
    if (ex.tipoBanco == "ACCESS") return "FORMAT(" + expressao + ", " + formato + ")";
    // Firebird and SQL Server ignore `formato` and return the expression unchanged.
    if (ex.tipoBanco == "FIREBIRD" || ex.tipoBanco == "SQLSERVER") return expressao;
    return "";
}

std::string MaiusculaSql(Execucao& ex, const std::string& expressao) {
    if (ex.tipoBanco == "ACCESS") return "UCASE(" + expressao + ")";
    if (ex.tipoBanco == "FIREBIRD" || ex.tipoBanco == "SQLSERVER")
        return "UPPER(" + expressao + ")";
    return "";
}

std::string AbsSql(Execucao& ex, const std::string& e) {
    if (ex.tipoBanco == "ACCESS" || ex.tipoBanco == "SQLSERVER") return "ABS(" + e + ")";
    // Firebird gets an IIF that flips the sign of non-positive values instead of ABS.
    if (ex.tipoBanco == "FIREBIRD") return "IIF(" + e + " > 0, " + e + ",  " + e + " * -1)";
    return "";
}

// An empty recordset has Bof set, so this returns false without moving.
bool Primeiro(Execucao& ex, ado::Recordset& rs) {
    int32_t linha = 0;
    try {
        linha = 10;
        if (rs.Bof()) return false;
        linha = 20;
        rs.MoveFirst();
        return true;
    } catch (...) {
        TrataErro(ex, "adoBancoDados.Primeiro", linha);
        return false;
    }
}

// The restrictions follow ADO's column-schema order: catalog, schema, table, column. Names are
// upper-cased. A missing column gives 0, and adChar is reported as adWChar. Only VbError is caught
// here, and it goes to a message box rather than TrataErro.
int16_t TipoCampo(Execucao& ex, const std::string& tabela, const std::string& campo) {
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        OpenSchema(ex, rs, ado::adSchemaColumns,
                   {Variant(), Variant(), Variant(UCase(tabela)), Variant(UCase(campo))});
        linha = 20;
        int16_t t = 0;
        if (!rs->Eof()) t = rs->Fields("DATA_TYPE").Value().toInteger();
        if (t == ado::adChar) t = ado::adWChar;
        linha = 30;
        FecharRs(rs, true);
        return t;
    } catch (const VbError& e) {
        ui::MsgBox("Ocorreu o erro " + std::to_string(e.numero()) + "\r\n - " + e.descricao() +
                   "\r\nem Mirabe.adoBancoDados.TipoCampo na linha " + std::to_string(linha));
        return 0;
    }
}

// `campo` is in-out and is lower-cased for text columns. For example, Nome with "Ana" and exato
// false gives the criterion "nome Like 'Ana%'", and Find then searches forward from the first row.
bool DbSeek(Execucao& ex, ado::Recordset& rs, std::string& campo, const Variant& valor, bool exato,
            bool manterEspacos) {
    int32_t linha = 0;
    try {
        linha = 10;
        if (rs.Bof() && rs.Eof()) return false;
        linha = 20;
        std::string v;
        bool nulo = valor.isNull();
        int t = rs.Fields(campo).Type();
        if (ehTexto(t)) {
            std::string bruto = manterEspacos ? valor.toString() : TiraNulo(valor);
            // Quotes inside the value are doubled so that it cannot end the literal early.
            v = "'" + Replace(bruto, "'", "''") + (exato ? "" : "%") + "'";
            campo = LCase(campo);
            nulo = false;
        } else if (!nulo) {
            // An Empty value gives no operand; other non-null values go through numeroSql.
            v = valor.isEmpty() ? "" : numeroSql(valor);
        }
        linha = 30;
        rs.MoveFirst();
        std::string criterio = campo + (exato ? " = " : " Like ") + (nulo ? "" : v);
        // A non-text, inexact search with no operand cannot be expressed, so it returns false
        // without searching.
        if (Trim(criterio) == campo + " Like") return false;
        linha = 40;
        rs.Find(criterio, 0, ado::adSearchForward);
        return !rs.Eof();
    } catch (...) {
        TrataErro(ex, "adoBancoDados.DbSeek ", linha);
        return false;
    }
}

// A `tabela` containing SELECT anywhere is used as the whole query. With buscaLacuna, the distinct
// codes are walked in ascending order until the first gap: 1,2,3,5 gives 4, and 1,2,3 gives 4. No
// row gives 1, and so does a Null maximum.
int32_t UltimoCodigo(Execucao& ex, const std::string& tabela, bool buscaLacuna,
                     const std::string& campo) {
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        std::string sql;
        if (UCase(Trim(tabela)).find("SELECT") != std::string::npos) {
            sql = tabela;
        } else if (buscaLacuna) {
            // On Access the codes are ordered as six-digit zero-padded text; the other back ends
            // order by the column itself.
            std::string f = FormataSql(ex, campo, "'000000'");
            sql = "Select Distinct " + f + " As ProxCodigo From " + tabela + " Where " + campo +
                  " is Not null " + " Order by " + f + ";";
        } else {
            sql = "Select (Max(" + campo + ")+1) As ProxCodigo From " + tabela;
        }
        linha = 20;
        AbrirRs(ex, rs, sql, ado::adUseServer, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        int32_t resultado = 1;
        linha = 30;
        if (!rs->Eof()) {
            if (!buscaLacuna) {
                const Variant& v = rs->Fields("ProxCodigo").Value();
                resultado = v.isNull() ? 1 : v.toLong();
            } else {
                int32_t anterior = rs->Fields("ProxCodigo").Value().toInteger();
                rs->MoveNext();
                while (!rs->Eof()) {
                    int32_t codigo = rs->Fields("ProxCodigo").Value().toInteger();
                    if (codigo != anterior + 1) break;
                    anterior = codigo;
                    rs->MoveNext();
                }
                resultado = anterior + 1;
            }
        }
        linha = 40;
        FecharRs(rs, true);
        return resultado;
    } catch (...) {
        TrataErro(ex, " Mirabe.adoBancoDados.UltimoCodigo ", linha);
        return 0;
    }
}

// The previous flag is saved and caching is turned on. In nested scopes, the destructor restores
// the flag and clears the cache only when the outermost scope ends.
CodigosDaExecucao::CodigosDaExecucao(Execucao& ex) : ex_(ex), anterior_(ex.guardaCodigos) {
    ex.guardaCodigos = true;
}

CodigosDaExecucao::~CodigosDaExecucao() {
    ex_.guardaCodigos = anterior_;
    if (!anterior_) ex_.proximosCodigos.clear();
}

// Only an existing entry is advanced; none is created. For example, with 10 stored, writing 10
// moves it to 11, while writing 7 leaves 10. The INT32_MAX check keeps codigo + 1 from
// overflowing.
void CodigoGravado(Execucao& ex, const std::string& tabela, const std::string& campo,
                   int32_t codigo) {
    auto& c = ex;
    if (!c.guardaCodigos) return;
    auto it = c.proximosCodigos.find(chaveCodigo(tabela, campo));
    if (it != c.proximosCodigos.end() && codigo >= it->second && codigo < INT32_MAX)
        it->second = codigo + 1;
}

void EsqueceCodigos(Execucao& ex) { ex.proximosCodigos.clear(); }

// A cached value is returned unchanged; it advances only through CodigoGravado after the row is
// written.
int32_t UltCodPakiro(Execucao& ex, const std::string& tabela, const std::string& campo) {
    auto& c = ex;
    const std::string chave = chaveCodigo(tabela, campo);
    if (c.guardaCodigos) {
        auto it = c.proximosCodigos.find(chave);
        if (it != c.proximosCodigos.end()) return it->second;
    }
    int32_t linha = 0;
    int tentativas = 0;
    RecordsetPtr rs;
    std::string sql = "Select Max(" + campo + ") as Codigo from " + tabela;
    for (;;) {
        try {
            linha = 10;
            AbrirRs(ex, rs, sql, ado::adUseServer, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            break;
        } catch (const VbError& e) {
            // adErrUnspecified is treated as a lock and retried up to 5 times. Each retry waits
            // ex.segundosEntreTentativas, shows the attempt in the status panel and then restores
            // it. A sixth failure is reported and returns 0.
            if (e.numero() == ado::adErrUnspecified) {
                ++tentativas;
                if (tentativas <= 5) {
                    std::string salvo = StatusPainel1();
                    DefinirStatusPainel1("Tentativa " + std::to_string(tentativas));
                    Pausa(ex.segundosEntreTentativas);
                    DefinirStatusPainel1(salvo);
                    continue;
                }
                TrataErro(ex, "adoBancoDados.UltCodPakiro / 5 tentativas esgotadas", linha);
                return 0;
            }
            TrataErro(ex, "adoBancoDados.UltCodPakiro", linha);
            return 0;
        } catch (...) {
            TrataErro(ex, "adoBancoDados.UltCodPakiro", linha);
            return 0;
        }
    }
    try {
        linha = 20;
        int32_t resultado = 1;
        if (!rs->Eof()) {
            // A maximum of 0 or less, or an empty table, gives 1. Otherwise the result is the
            // maximum plus 1, for example 41 gives 42. It is cached only while caching is on.
            double codigo = ValorNumerico(rs->Fields("Codigo").Value());
            if (codigo > 0) resultado = Variant(codigo + 1).toLong();
        }
        linha = 30;
        FecharRs(rs, true);
        if (c.guardaCodigos) c.proximosCodigos[chave] = resultado;
        return resultado;
    } catch (...) {
        TrataErro(ex, "adoBancoDados.UltCodPakiro", linha);
        return 0;
    }
}

// tipo 0 and 4 search by name or description and return Codigo. tipo 1 and 3 search Codigo and
// return the name or description. Any other tipo returns campoBusca unless campoRetorno is given.
// An empty valor omits the WHERE clause, so the first row's value is returned.
Variant ConsultaDados(Execucao& ex, const std::string& tabela, int16_t tipo, const Variant& valor,
                      std::string campoBusca, std::string campoRetorno, bool usarIndice,
                      const std::string& indice) {
    (void)usarIndice;
    (void)indice;
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        switch (tipo) {
            case 0:
                if (campoBusca.empty()) campoBusca = "Nome";
                campoRetorno = "Codigo";
                break;
            case 4:
                if (campoBusca.empty()) campoBusca = "Descricao";
                campoRetorno = "Codigo";
                break;
            case 1:
                campoBusca = "Codigo";
                if (campoRetorno.empty()) campoRetorno = "Nome";
                break;
            case 3:
                campoBusca = "Codigo";
                if (campoRetorno.empty()) campoRetorno = "Descricao";
                break;
            default:
                if (campoRetorno.empty()) campoRetorno = campoBusca;
        }
        linha = 20;
        // Index seeks are a Jet feature our drivers do not offer: the SQL path serves all.
        std::string sql = "Select " + campoRetorno + " From " + tabela;
        // Both sides are upper-cased, the column through MaiusculaSql and the literal through
        // UCase, so the match ignores case. No row gives an empty Variant.
        if (!Vazio(valor)) {
            std::string v;
            int16_t t = TipoCampo(ex, tabela, campoBusca);
            // Every text column gets a quoted literal, so the value cannot change the statement.
            if (t == ado::adWChar || ehTexto(t))
                v = Aspas(ex, LCase(Trim(valor.toString())));
            else
                v = numeroSql(valor);
            sql += " Where " + MaiusculaSql(ex, campoBusca) + " = " + UCase(v) + " And Not (" +
                   campoRetorno + " is null);";
        }
        linha = 30;
        // Access uses a server-side cursor; the other back ends use a client-side one.
        AbrirRs(ex, rs, sql, ex.tipoBanco == "ACCESS" ? ado::adUseServer : ado::adUseClient,
                ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        Variant resultado;
        linha = 40;
        if (!rs->Eof()) resultado = rs->Fields(campoRetorno).Value();
        FecharRs(rs, true);
        return resultado;
    } catch (...) {
        TrataErro(ex, " Sotalu.adoEncheCombos.ConsultaDados ", linha);
        return Variant();
    }
}

}  // namespace tecora
