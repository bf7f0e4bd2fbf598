// ODBC through unixODBC. Text is exchanged as SQL_C_CHAR and taken as UTF-8 (the program's own
// encoding); numbers, dates and booleans are read in their binary C types.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ado/cadeia_conexao.h"
#include "ado/driver.h"
#include "ado/texto.h"
#include "platform/ambiente.h"
#include "platform/codepage.h"
#include "platform/odbc.h"

namespace tecora::ado::driver {

namespace {

struct Diagnostico {
    std::string mensagem;
    std::string estado;
    SQLINTEGER nativo = 0;
};

Diagnostico diagnostico(SQLSMALLINT tipo, SQLHANDLE h) {
    Diagnostico d;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR estado[8] = {0};
        SQLCHAR msg[1024] = {0};
        SQLINTEGER nativo = 0;
        SQLSMALLINT n = 0;
        SQLRETURN r = SQLGetDiagRec(tipo, h, i, estado, &nativo, msg, sizeof msg, &n);
        if (!SQL_SUCCEEDED(r)) break;
        if (i == 1) {
            d.estado = reinterpret_cast<char*>(estado);
            d.nativo = nativo;
        }
        if (!d.mensagem.empty()) d.mensagem += "\n";
        d.mensagem += reinterpret_cast<char*>(msg);
    }
    if (!codepage::utf8Valido(d.mensagem))
        d.mensagem = codepage::paraUtf8(d.mensagem, codepage::CP1252);
    return d;
}

// Where a connection string goes (its SERVER, else its DBQ), for a message: never the rest,
// which holds the password.
std::string servidorOdbc(const std::string& cs) {
    std::string baixo = texto::minusculas(cs);
    for (const char* chave : {"server=", "dbq="}) {
        for (size_t p = baixo.find(chave); p != std::string::npos; p = baixo.find(chave, p + 1)) {
            if (p > 0 && baixo[p - 1] != ';') continue;
            size_t ini = p + std::strlen(chave);
            return cs.substr(ini, cs.find(';', ini) - ini);
        }
    }
    return "(servidor não informado)";
}

// The link to the server is gone: a communication failure (class 08), or the server ending the
// session (PostgreSQL's 57P01 to 57P03: shut down, crashed, not accepting connections).
bool ehPerda(const Diagnostico& d) {
    return d.estado.rfind("08", 0) == 0 || d.estado == "57P01" || d.estado == "57P02" ||
           d.estado == "57P03";
}

// SQLSTATE classes (and the few native codes that carry the same meaning where a driver puts
// everything under HY000) that ADO reports as unspecified errors.
bool ehConflito(const Diagnostico& d) {
    if (ehPerda(d)) return true;
    std::string classe = d.estado.substr(0, 2);
    // 55P03: a lock not obtained within the bounded wait (PostgreSQL).
    if (classe == "23" || classe == "40" || classe == "08" || d.estado == "HYT00" ||
        d.estado == "HYT01" || d.estado == "55P03")
        return true;
    std::string m = texto::minusculas(d.mensagem);
    for (const char* t : {"database is locked", "constraint failed", "deadlock", "lock request"})
        if (m.find(t) != std::string::npos) return true;
    return false;
}

[[noreturn]] void lancar(const Diagnostico& d, int32_t numero) {
    throw AdoError(
        numero,
        d.mensagem + " (SQLSTATE " + d.estado + ", native code " + std::to_string(d.nativo) + ")",
        d.nativo);
}

void verificar(SQLRETURN r, SQLSMALLINT tipo, SQLHANDLE h, int32_t numero = 0) {
    if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA) return;
    Diagnostico d = diagnostico(tipo, h);
    lancar(d, numero != 0 ? numero : (ehConflito(d) ? adErrUnspecified : adErrStatement));
}

int tipoAdo(SQLSMALLINT t) {
    switch (t) {
        case SQL_CHAR:
            return adChar;
        case SQL_VARCHAR:
            return adVarChar;
        case SQL_LONGVARCHAR:
            return adLongVarChar;
        case SQL_WCHAR:
            return adWChar;
        case SQL_WVARCHAR:
            return adVarWChar;
        case SQL_WLONGVARCHAR:
            return adLongVarWChar;
        case SQL_SMALLINT:
            return adSmallInt;
        case SQL_INTEGER:
            return adInteger;
        case SQL_BIGINT:
            return adBigInt;
        case SQL_TINYINT:
            return adUnsignedTinyInt;
        case SQL_REAL:
            return adSingle;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return adDouble;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return adNumeric;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return adDBDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return adDBTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return adDBTimeStamp;
        case SQL_BIT:
            return adBoolean;
        case SQL_BINARY:
            return adBinary;
        case SQL_VARBINARY:
            return adVarBinary;
        case SQL_LONGVARBINARY:
            return adLongVarBinary;
        default:
            return adVarChar;
    }
}

struct Comando;

// The connection's handles, shared with the cursors still open on it.
struct Ambiente {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool conectado = false;
    // The link to the server was lost (see ehPerda): the connection is no longer open, so
    // the error report writes no log row through it; what the server said is kept.
    std::string perda;
    std::set<Comando*> comandos;
    // The statements with parameters (the ones a job repeats per row) and the literal ones sent
    // more than once, prepared once and kept, and the primary keys the recordsets asked for; a DDL
    // statement forgets both.
    std::map<std::string, std::shared_ptr<Comando>> preparados;
    std::map<std::string, std::vector<std::string>> chaves;
    Repetidos repetidos;
    const bool guardar = preparadosLigados();
    void esquecerPreparados();

    // Raises the failure of `r` on handle `h`, noting a lost link first.
    void verificar(SQLRETURN r, SQLSMALLINT tipo, SQLHANDLE h) {
        if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA) return;
        Diagnostico d = diagnostico(tipo, h);
        if (ehPerda(d) && perda.empty()) perda = d.mensagem;
        lancar(d, ehConflito(d) ? adErrUnspecified : adErrStatement);
    }
    bool aberto() const { return conectado && perda.empty(); }
    void exigirAberto() const {
        if (!perda.empty())
            erro(adErrObjectClosed, descricaoVb(adErrObjectClosed) +
                                        " The connection to the database was lost: " + perda);
        if (!conectado) erro(adErrObjectClosed);
    }
};

// A statement handle, freed on scope exit or when its connection closes.
struct Comando {
    std::shared_ptr<Ambiente> a;
    SQLHSTMT h = SQL_NULL_HSTMT;
    std::vector<std::vector<char>> buffers;
    std::vector<SQLLEN> indicadores;
    bool preparado = false;
    bool emUso = false;  // a kept statement whose rows an open cursor still reads
    std::shared_ptr<const std::vector<Coluna>> descritas;  // a kept statement's, once known
    std::vector<SQLSMALLINT> tiposDescritos;

    explicit Comando(std::shared_ptr<Ambiente> amb) : a(std::move(amb)) {
        verificar(SQLAllocHandle(SQL_HANDLE_STMT, a->dbc, &h), SQL_HANDLE_DBC, a->dbc);
        a->comandos.insert(this);
    }
    ~Comando() {
        liberar();
        a->comandos.erase(this);
    }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    void liberar() {
        if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
        h = SQL_NULL_HSTMT;
    }

    void ok(SQLRETURN r) {
        if (!h) erro(adErrObjectClosed);
        a->verificar(r, SQL_HANDLE_STMT, h);
    }

    void vincular(const std::vector<Variant>& params) {
        buffers.assign(params.size(), {});
        indicadores.assign(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            const Variant& p = params[i];
            auto& b = buffers[i];
            SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
            auto guardar = [&](const void* d, size_t tam) {
                b.assign(static_cast<const char*>(d), static_cast<const char*>(d) + tam);
            };
            SQLRETURN r;
            if (p.isNull() || p.isEmpty()) {
                b.assign(1, 0);
                indicadores[i] = SQL_NULL_DATA;
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, b.data(),
                                     0, &indicadores[i]);
            } else if (p.kind() == VarType::Date) {
                int a, m, d, hh, mm, ss;
                p.toDate().parts(a, m, d, hh, mm, ss);
                SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(a),
                                        static_cast<SQLUSMALLINT>(m),
                                        static_cast<SQLUSMALLINT>(d),
                                        static_cast<SQLUSMALLINT>(hh),
                                        static_cast<SQLUSMALLINT>(mm),
                                        static_cast<SQLUSMALLINT>(ss),
                                        0};
                guardar(&ts, sizeof ts);
                indicadores[i] = sizeof ts;
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                     SQL_TYPE_TIMESTAMP, 19, 0, b.data(), 0, &indicadores[i]);
            } else if (p.kind() == VarType::Integer || p.kind() == VarType::Long ||
                       p.kind() == VarType::Boolean) {
                SQLBIGINT x = p.toLong();
                guardar(&x, sizeof x);
                indicadores[i] = 0;
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                     b.data(), 0, &indicadores[i]);
            } else if (std::string d =
                           p.kind() == VarType::Single || p.kind() == VarType::Double
                               ? texto::decimalExato(p.toDouble(), p.kind() == VarType::Single)
                               : std::string();
                       !d.empty()) {
                // As the decimal the literal had: a NUMERIC column rounds it as it rounded the
                // literal, a FLOAT one reads back the same double.
                size_t ponto = d.find('.');
                SQLSMALLINT casas =
                    ponto == std::string::npos ? 0 : static_cast<SQLSMALLINT>(d.size() - ponto - 1);
                SQLULEN digitos = 0;
                for (char c : d) digitos += c >= '0' && c <= '9';
                guardar(d.data(), d.size());
                b.push_back(0);
                indicadores[i] = static_cast<SQLLEN>(d.size());
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC,
                                     std::max<SQLULEN>(digitos, 1), casas, b.data(),
                                     static_cast<SQLLEN>(b.size()), &indicadores[i]);
            } else if (p.kind() == VarType::Single || p.kind() == VarType::Double) {
                double x = p.toDouble();
                guardar(&x, sizeof x);
                indicadores[i] = 0;
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                     b.data(), 0, &indicadores[i]);
            } else {
                std::string s = p.toString();
                guardar(s.data(), s.size());
                b.push_back(0);
                indicadores[i] = static_cast<SQLLEN>(s.size());
                r = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                     s.empty() ? 1 : s.size(), 0, b.data(),
                                     static_cast<SQLLEN>(b.size()), &indicadores[i]);
            }
            ok(r);
        }
    }

    void executar(const std::string& sql, const std::vector<Variant>& params) {
        if (params.empty()) {
            ok(SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                             SQL_NTS));
            return;
        }
        if (preparado) {
            ok(SQLFreeStmt(h, SQL_CLOSE));
            ok(SQLFreeStmt(h, SQL_RESET_PARAMS));
        } else {
            ok(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
            preparado = true;
        }
        vincular(params);
        ok(SQLExecute(h));
    }

    // Ends the rows of the last execution, so a kept statement can run again.
    void fecharCursor() {
        if (h) SQLFreeStmt(h, SQL_CLOSE);
    }

    // The result's columns as the driver describes them, after an execution or a prepare.
    void descreverColunas(std::vector<Coluna>& colunas, std::vector<SQLSMALLINT>& tiposSql) {
        SQLSMALLINT n = 0;
        ok(SQLNumResultCols(h, &n));
        for (SQLSMALLINT i = 1; i <= n; ++i) {
            SQLCHAR nome[256] = {0};
            SQLSMALLINT tamNome = 0, tipo = 0, decimais = 0, anulavel = 0;
            SQLULEN tamanho = 0;
            ok(SQLDescribeCol(h, i, nome, sizeof nome, &tamNome, &tipo, &tamanho, &decimais,
                              &anulavel));
            Coluna c;
            c.nome = reinterpret_cast<char*>(nome);
            c.tipo = tipoAdo(tipo);
            c.tamanho = static_cast<int32_t>(tamanho);
            c.anulavel = anulavel != SQL_NO_NULLS;
            c.tabela = atributoTexto(i, SQL_DESC_BASE_TABLE_NAME);
            if (c.tabela.empty()) c.tabela = atributoTexto(i, SQL_DESC_TABLE_NAME);
            c.base = atributoTexto(i, SQL_DESC_BASE_COLUMN_NAME);
            if (c.base.empty() && !c.tabela.empty()) c.base = c.nome;
            tiposSql.push_back(tipo);
            colunas.push_back(c);
        }
    }

    // The columns of `sql`, described once for a kept statement: from its first execution, or
    // from preparing it. Prepared again here, as a driver may forget the description of a
    // statement whose rows were closed.
    std::shared_ptr<const std::vector<Coluna>> colunasPreparadas(const std::string& sql) {
        if (!descritas) {
            ok(SQLPrepare(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
            preparado = true;
            std::vector<Coluna> colunas;
            tiposDescritos.clear();
            descreverColunas(colunas, tiposDescritos);
            descritas = std::make_shared<const std::vector<Coluna>>(std::move(colunas));
        }
        return descritas;
    }

    std::string atributoTexto(SQLUSMALLINT col, SQLUSMALLINT campo) {
        char buf[512] = {0};
        SQLSMALLINT n = 0;
        SQLRETURN r = SQLColAttribute(h, col, campo, buf, sizeof buf, &n, nullptr);
        return SQL_SUCCEEDED(r) ? std::string(buf) : std::string();
    }

    // Text of column i of the current row, read in pieces; nullopt for Null.
    std::optional<std::string> texto(SQLUSMALLINT i, SQLSMALLINT tipoC = SQL_C_CHAR) {
        std::string out;
        char buf[4096];
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN r = SQLGetData(h, i, tipoC, buf, sizeof buf, &ind);
            if (r == SQL_NO_DATA) break;
            ok(r);
            if (ind == SQL_NULL_DATA) return std::nullopt;
            size_t termina = tipoC == SQL_C_CHAR ? 1 : 0;
            if (r == SQL_SUCCESS_WITH_INFO &&
                (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf - termina))) {
                out.append(buf, sizeof buf - termina);
                continue;
            }
            out.append(buf, static_cast<size_t>(ind));
            break;
        }
        return out;
    }
};

void Ambiente::esquecerPreparados() {
    for (auto it = preparados.begin(); it != preparados.end();) {
        if (it->second->emUso)
            ++it;
        else
            it = preparados.erase(it);
    }
    chaves.clear();
}

constexpr size_t kMaxPreparados = 128;

bool ehDdl(const std::string& sql) {
    size_t i = sql.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return false;
    std::string inicio = texto::maiusculasAscii(sql.substr(i, 6));
    return inicio.rfind("CREATE", 0) == 0 || inicio.rfind("ALTER", 0) == 0 ||
           inicio.rfind("DROP", 0) == 0;
}

// A statement for one execution: the kept one when it is to be kept and no open cursor uses it,
// else one of its own.
std::shared_ptr<Comando> comandoPara(const std::shared_ptr<Ambiente>& a, const std::string& sql,
                                     bool parametros) {
    if (ehDdl(sql)) {
        a->esquecerPreparados();
        return std::make_shared<Comando>(a);
    }
    if (!a->guardar || !(guardarPreparado(sql, parametros) || a->repetidos.repetido(sql)))
        return std::make_shared<Comando>(a);
    auto it = a->preparados.find(sql);
    if (it != a->preparados.end())
        return it->second->emUso ? std::make_shared<Comando>(a) : it->second;
    if (a->preparados.size() >= kMaxPreparados) a->esquecerPreparados();
    auto cmd = std::make_shared<Comando>(a);
    a->preparados.emplace(sql, cmd);
    return cmd;
}

class OdbcCursor : public Cursor {
  public:
    OdbcCursor(std::shared_ptr<Ambiente> a, const std::string& sql,
               const std::vector<Variant>& params)
        : cmd_(comandoPara(a, sql, !params.empty())) {
        guardado_ = cmd_.use_count() > 1;
        cmd_->emUso = guardado_;
        try {
            cmd_->executar(sql, params);
            descrever();
        } catch (...) {
            soltar();
            throw;
        }
    }
    // Wraps a catalog call (SQLColumns, SQLPrimaryKeys) already run on the handle.
    explicit OdbcCursor(std::unique_ptr<Comando> cmd) : cmd_(std::move(cmd)) { descrever(); }
    ~OdbcCursor() override { soltar(); }

    const std::vector<Coluna>& colunas() const override { return colunas_; }

    bool proxima(std::vector<Variant>& linha) override {
        if (!cmd_ || colunas_.empty()) return false;
        if (!cmd_->h) erro(adErrObjectClosed);
        SQLRETURN r = SQLFetch(cmd_->h);
        if (r == SQL_NO_DATA) {
            soltar();
            return false;
        }
        cmd_->ok(r);
        linha.clear();
        for (size_t i = 0; i < colunas_.size(); ++i) linha.push_back(ler(i));
        return true;
    }

  private:
    // A kept statement goes back with its rows closed; its own is freed.
    void soltar() {
        if (cmd_ && guardado_) {
            cmd_->fecharCursor();
            cmd_->emUso = false;
        }
        cmd_.reset();
    }

    void descrever() {
        if (guardado_ && cmd_->descritas) {
            colunas_ = *cmd_->descritas;
            tiposSql_ = cmd_->tiposDescritos;
        } else {
            cmd_->descreverColunas(colunas_, tiposSql_);
            if (guardado_) {
                cmd_->descritas = std::make_shared<const std::vector<Coluna>>(colunas_);
                cmd_->tiposDescritos = tiposSql_;
            }
        }
        if (colunas_.empty()) soltar();
    }

    Variant ler(size_t i) {
        SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
        SQLHSTMT h = cmd_->h;
        SQLLEN ind = 0;
        switch (tiposSql_[i]) {
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT:
            case SQL_TINYINT: {
                SQLBIGINT x = 0;
                cmd_->ok(SQLGetData(h, col, SQL_C_SBIGINT, &x, sizeof x, &ind));
                if (ind == SQL_NULL_DATA) return Variant::null();
                if (tiposSql_[i] == SQL_SMALLINT || tiposSql_[i] == SQL_TINYINT)
                    return Variant(static_cast<int16_t>(x));
                return Variant(static_cast<int64_t>(x));
            }
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_NUMERIC:
            case SQL_DECIMAL: {
                double x = 0;
                cmd_->ok(SQLGetData(h, col, SQL_C_DOUBLE, &x, sizeof x, &ind));
                if (ind == SQL_NULL_DATA) return Variant::null();
                if (tiposSql_[i] == SQL_REAL) return Variant(static_cast<float>(x));
                return Variant(x);
            }
            case SQL_BIT: {
                unsigned char x = 0;
                cmd_->ok(SQLGetData(h, col, SQL_C_BIT, &x, sizeof x, &ind));
                if (ind == SQL_NULL_DATA) return Variant::null();
                return Variant(x != 0);
            }
            case SQL_TYPE_DATE:
            case SQL_DATE:
            case SQL_TYPE_TIMESTAMP:
            case SQL_TIMESTAMP: {
                SQL_TIMESTAMP_STRUCT ts{};
                cmd_->ok(SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind));
                if (ind == SQL_NULL_DATA) return Variant::null();
                return Variant(
                    VbDate::of(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second));
            }
            case SQL_TYPE_TIME:
            case SQL_TIME: {
                SQL_TIME_STRUCT t{};
                cmd_->ok(SQLGetData(h, col, SQL_C_TYPE_TIME, &t, sizeof t, &ind));
                if (ind == SQL_NULL_DATA) return Variant::null();
                return Variant(VbDate{(t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0});
            }
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_LONGVARBINARY: {
                auto b = cmd_->texto(col, SQL_C_BINARY);
                return b ? Variant(*b) : Variant::null();
            }
            default: {
                auto t = cmd_->texto(col);
                if (!t) return Variant::null();
                return Variant(codepage::utf8Valido(*t) ? *t
                                                        : codepage::paraUtf8(*t, codepage::CP1252));
            }
        }
    }

    std::shared_ptr<Comando> cmd_;
    bool guardado_ = false;  // the connection keeps cmd_ for the next execution
    std::vector<Coluna> colunas_;
    std::vector<SQLSMALLINT> tiposSql_;
};

class OdbcDriver : public Driver {
  public:
    explicit OdbcDriver(const std::string& cs) : a_(std::make_shared<Ambiente>()) {
        verificar(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &a_->env), SQL_HANDLE_ENV,
                  SQL_NULL_HANDLE, adErrConnection);
        SQLSetEnvAttr(a_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                      0);
        verificar(SQLAllocHandle(SQL_HANDLE_DBC, a_->env, &a_->dbc), SQL_HANDLE_ENV, a_->env,
                  adErrConnection);
        // The login and every later request but a statement wait for the server at most this
        // long; a driver that lacks either setting keeps its own.
        const auto espera = static_cast<SQLULEN>(EsperaConexaoSegundos());
        SQLSetConnectAttr(a_->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(espera), 0);
        SQLSetConnectAttr(a_->dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(espera), 0);
        SQLCHAR saida[1024];
        SQLSMALLINT n = 0;
        auto inicio = std::chrono::steady_clock::now();
        SQLRETURN r = SQLDriverConnect(a_->dbc, nullptr,
                                       reinterpret_cast<SQLCHAR*>(const_cast<char*>(cs.c_str())),
                                       SQL_NTS, saida, sizeof saida, &n, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(r)) {
            double segundos =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
            Diagnostico d = diagnostico(SQL_HANDLE_DBC, a_->dbc);
            // A driver may quote the connection string it was given.
            d.mensagem = conexao::ocultarSenha(d.mensagem);
            liberar();
            // HYT00/HYT01: the driver's own timeout; others word it as a failed connection.
            bool tempo = d.estado == "HYT00" || d.estado == "HYT01" ||
                         (d.estado.rfind("08", 0) == 0 && segundos >= espera * 0.9);
            if (tempo)
                erroSemResposta(servidorOdbc(cs),
                                d.mensagem + " (SQLSTATE " + d.estado + ", native code " +
                                    std::to_string(d.nativo) + ")",
                                d.nativo);
            lancar(d, adErrConnection);
        }
        a_->conectado = true;
        char nomeSgbd[128] = {0};
        SQLSMALLINT ts = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(a_->dbc, SQL_DBMS_NAME, nomeSgbd, sizeof nomeSgbd, &ts)))
            sgbd_ = texto::minusculas(nomeSgbd);
        limitarEsperaPorBloqueio();
        char aspas[8] = {0};
        SQLSMALLINT t = 0;
        if (SQL_SUCCEEDED(
                SQLGetInfo(a_->dbc, SQL_IDENTIFIER_QUOTE_CHAR, aspas, sizeof aspas, &t)) &&
            aspas[0] != ' ')
            aspas_ = aspas;
    }
    ~OdbcDriver() override {
        try {
            fechar();
        } catch (...) {
        }
    }

    std::string nome() const override { return "odbc"; }

    // A database server waits for another connection's row lock without end by default; a
    // job would hang instead of reporting the conflict. The wait is bounded by
    // TECORA_ESPERA_BLOQUEIO_MS (default 10 s), after which the statement fails as a conflict.
    void limitarEsperaPorBloqueio() {
        if (sgbd_.empty()) return;
        long ms = 10000;
        if (auto v = VariavelAmbiente("TECORA_ESPERA_BLOQUEIO_MS")) {
            char* fim = nullptr;
            long n = std::strtol(v->c_str(), &fim, 10);
            if (fim && *fim == '\0' && n > 0) ms = n;
        }
        std::string sql;
        if (sgbd_.find("sql server") != std::string::npos)
            sql = "SET LOCK_TIMEOUT " + std::to_string(ms);
        else if (sgbd_.find("postgres") != std::string::npos)
            sql = "SET lock_timeout = " + std::to_string(ms);
        if (!sql.empty()) executar(sql, {});
    }
    bool aberto() const override { return a_->aberto(); }

    void fechar() override {
        if (!a_->conectado) return;
        // after a lost link the server has undone the transaction itself
        if (transacao_ && a_->perda.empty()) desfazer();
        a_->preparados.clear();
        a_->chaves.clear();
        for (Comando* c : a_->comandos) c->liberar();
        SQLDisconnect(a_->dbc);
        a_->conectado = false;
        liberar();
    }

    std::unique_ptr<Cursor> consultar(const std::string& sql,
                                      const std::vector<Variant>& params) override {
        exigirAberto();
        return std::make_unique<OdbcCursor>(a_, sql, params);
    }

    int32_t executar(const std::string& sql, const std::vector<Variant>& params) override {
        exigirAberto();
        auto cmd = comandoPara(a_, sql, !params.empty());
        cmd->executar(sql, params);
        SQLSMALLINT colunas = 0;
        SQLNumResultCols(cmd->h, &colunas);
        if (colunas > 0) {
            cmd->fecharCursor();
            return -1;
        }
        SQLLEN n = 0;
        cmd->ok(SQLRowCount(cmd->h, &n));
        return static_cast<int32_t>(n < 0 ? 0 : n);
    }

    std::shared_ptr<const std::vector<Coluna>> descrever(const std::string& sql,
                                                         bool temParametros) override {
        exigirAberto();
        return comandoPara(a_, sql, temParametros)->colunasPreparadas(sql);
    }

    void iniciar() override {
        exigirAberto();
        a_->verificar(SQLSetConnectAttr(a_->dbc, SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                      SQL_HANDLE_DBC, a_->dbc);
        transacao_ = true;
    }
    void confirmar() override { terminar(SQL_COMMIT); }
    void desfazer() override { terminar(SQL_ROLLBACK); }
    bool emTransacao() const override { return transacao_; }

    std::vector<std::string> chavePrimaria(const std::string& tabela) override {
        exigirAberto();
        auto guardada = a_->chaves.find(tabela);
        if (guardada != a_->chaves.end()) return guardada->second;
        auto cmd = std::make_unique<Comando>(a_);
        std::string t = tabela;
        cmd->ok(SQLPrimaryKeys(cmd->h, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(t.data()),
                               SQL_NTS));
        OdbcCursor c(std::move(cmd));
        std::vector<std::pair<int, std::string>> chave;
        std::vector<Variant> l;
        while (c.proxima(l)) chave.emplace_back(l[4].toLong(), l[3].toString());
        std::sort(chave.begin(), chave.end());
        std::vector<std::string> out;
        for (auto& [seq, nome] : chave) out.push_back(nome);
        a_->chaves[tabela] = out;
        return out;
    }

    std::vector<ColunaSchema> colunas(const std::string& tabela) override {
        exigirAberto();
        auto out = listarColunas(tabela);
        // Catalog searches may be case-sensitive where the names are not: a server that folds
        // unquoted names to lower (or upper) case keeps them so in its catalog.
        for (const std::string& outro : {texto::minusculas(tabela), texto::maiusculasAscii(tabela)})
            if (out.empty() && !tabela.empty() && outro != tabela) out = listarColunas(outro);
        if (out.empty() && !tabela.empty()) out = listarColunas("");
        return out;
    }

    std::string citar(const std::string& id) const override {
        if (aspas_.empty() || (!id.empty() && id.front() == aspas_[0])) return id;
        return aspas_ + id + aspas_;
    }

  private:
    std::vector<ColunaSchema> listarColunas(const std::string& tabela) {
        auto cmd = std::make_unique<Comando>(a_);
        std::string t = tabela;
        cmd->ok(SQLColumns(cmd->h, nullptr, 0, nullptr, 0,
                           tabela.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(t.data()),
                           tabela.empty() ? 0 : SQL_NTS, nullptr, 0));
        OdbcCursor c(std::move(cmd));
        std::vector<ColunaSchema> out;
        std::vector<Variant> l;
        while (c.proxima(l)) {
            ColunaSchema s;
            s.catalogo = l[0].toString();
            s.esquema = l[1].toString();
            s.tabela = l[2].toString();
            s.coluna = l[3].toString();
            s.tipo = tipoAdo(static_cast<SQLSMALLINT>(l[4].toLong()));
            s.tamanho = l[6].isNull() ? 0 : l[6].toLong();
            s.anulavel = l[10].isNull() || l[10].toLong() != SQL_NO_NULLS;
            s.ordinal = l.size() > 16 && !l[16].isNull() ? l[16].toLong() : 0;
            out.push_back(s);
        }
        return out;
    }

    // SQL Server names savepoints its own way and has no release; with auto-commit off its
    // driver opens a transaction only at the next data statement, which SAVE TRANSACTION is not,
    // so one is opened first where none is. Jet has no savepoints at all.
    PontoSalvamento pontoSalvamento(const std::string& nome) const override {
        if (sgbd_.find("sql server") != std::string::npos)
            return {"IF @@TRANCOUNT = 0 BEGIN TRANSACTION; SAVE TRANSACTION " + nome, "",
                    "ROLLBACK TRANSACTION " + nome};
        if (sgbd_.find("access") != std::string::npos) return {};
        // PostgreSQL's driver guards each statement of a transaction with a savepoint of its own,
        // except in a transaction where nothing has run yet but a SAVEPOINT: a failure there makes
        // it roll the whole transaction back, taking this savepoint with it. A statement before
        // the SAVEPOINT, in the same round trip, keeps it.
        if (sgbd_.find("postgres") != std::string::npos) {
            auto p = Driver::pontoSalvamento(nome);
            p.criar = "SELECT 1; " + p.criar;
            return p;
        }
        return Driver::pontoSalvamento(nome);
    }

    void terminar(SQLSMALLINT como) {
        exigirAberto();
        SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, a_->dbc, como);
        transacao_ = false;
        SQLSetConnectAttr(a_->dbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        a_->verificar(r, SQL_HANDLE_DBC, a_->dbc);
    }

    void exigirAberto() const { a_->exigirAberto(); }

    void liberar() {
        if (a_->dbc) SQLFreeHandle(SQL_HANDLE_DBC, a_->dbc);
        if (a_->env) SQLFreeHandle(SQL_HANDLE_ENV, a_->env);
        a_->dbc = SQL_NULL_HDBC;
        a_->env = SQL_NULL_HENV;
    }

    std::shared_ptr<Ambiente> a_;
    bool transacao_ = false;
    std::string aspas_ = "\"";
    std::string sgbd_;  // the DBMS name, lower case
};

}  // namespace

std::unique_ptr<Driver> abrirOdbc(const std::string& conexaoOdbc) {
    return std::make_unique<OdbcDriver>(conexaoOdbc);
}

}  // namespace tecora::ado::driver
