// Firebird through libfbclient's ISC API. Text travels as WIN1252 on the wire (the connection's
// lc_ctype) and is UTF-8 inside the program; the engine transliterates other column character
// sets to WIN1252.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "ado/driver.h"
#include "ado/firebird/fbclient.h"
#include "ado/texto.h"
#include "platform/ambiente.h"
#include "platform/codepage.h"
#include "platform/io.h"

namespace tecora::ado::driver {

namespace {

const fbclient::Api& fb() { return fbclient::api(); }

constexpr const char* kRaizFirebird = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr short kCharsetWin1252 = 53;
// 1858-11-17 (day 0 of Firebird dates) is 15018 days before VB's day 0.
constexpr int kDiasAteDataVb = 15018;

// Engine error codes that ADO reports as "unspecified" rather than as statement errors.
constexpr ISC_STATUS kConflitos[] = {
    335544345,  // lock_conflict
    335544336,  // deadlock
    335544451,  // update_conflict
    335544510,  // lock_timeout
    335544878,  // concurrent_transaction
    335544665,  // unique_key_violation
    335544349,  // no_dup
    335544466,  // foreign_key
    335544347,  // not_valid (check / not null)
    335544558,  // check_constraint
};

bool ambientePreparado = false;

// The engine reads FIREBIRD (configuration, messages, character-set modules) and its lock
// directory once, when first used; both are set here before that.
void prepararAmbiente() {
    static std::once_flag uma;
    std::call_once(uma, [] {
#ifndef _WIN32  // on Windows the client finds its files beside itself
        if (!VariavelAmbiente("FIREBIRD") && io::existe(std::string(kRaizFirebird) + "/intl"))
            DefinirVariavelAmbiente("FIREBIRD", kRaizFirebird);
        if (!VariavelAmbiente("FIREBIRD_LOCK") && !io::diretorioGravavel("/tmp/firebird")) {
            std::string d =
                VariavelAmbiente("TMPDIR").value_or("/tmp") + "/firebird-" + IdentificadorUsuario();
            if (io::diretorioGravavel(d)) DefinirVariavelAmbiente("FIREBIRD_LOCK", d);
        }
#endif
        ambientePreparado = true;
    });
}

struct Status {
    ISC_STATUS_ARRAY v{};
    ISC_STATUS* operator&() { return v; }
    bool falhou() const { return v[0] == 1 && v[1] != 0; }
};

std::string mensagem(const ISC_STATUS* sv) {
    std::string msg;
    char buf[1024];
    const ISC_STATUS* p = sv;
    while (fb().fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!msg.empty()) msg += "\n";
        msg += buf;
    }
    return codepage::utf8Valido(msg) ? msg : codepage::paraUtf8(msg, codepage::CP1252);
}

bool ehConflito(const ISC_STATUS* sv) {
    for (size_t i = 0; sv[i] != isc_arg_end && i < ISC_STATUS_LENGTH - 1;) {
        ISC_STATUS tipo = sv[i];
        if (tipo == isc_arg_gds) {
            for (ISC_STATUS c : kConflitos)
                if (sv[i + 1] == c) return true;
        }
        i += tipo == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

[[noreturn]] void lancar(const Status& st, int32_t numero) {
    ISC_STATUS nativo = st.v[1];
    throw AdoError(numero, mensagem(st.v) + " (native code " + std::to_string(nativo) + ")",
                   nativo);
}

bool contem(const ISC_STATUS* sv, ISC_STATUS codigo) {
    for (size_t i = 0; sv[i] != isc_arg_end && i < ISC_STATUS_LENGTH - 1;) {
        if (sv[i] == isc_arg_gds && sv[i + 1] == codigo) return true;
        i += sv[i] == isc_arg_cstring ? 3 : 2;
    }
    return false;
}

constexpr ISC_STATUS kConexaoRecusada = 335544421;  // connect_reject
constexpr ISC_STATUS kErroRede = 335544721;         // network_error
constexpr ISC_STATUS kJaAberto = 335545107;         // already opened by an incompatible instance

// A failed attach, told apart where it matters to the operator: a server that stayed silent for
// the whole wait, or a local file another program (a server, another embedded engine) holds.
[[noreturn]] void lancarAnexo(const Status& st, const DestinoFirebird& d, double segundos) {
    bool local = !d.dbname.empty() && d.dbname[0] == '/';
    if (!local && (contem(st.v, kConexaoRecusada) || contem(st.v, kErroRede)) &&
        segundos >= EsperaConexaoSegundos() * 0.9) {
        size_t doisPontos = d.dbname.find(':');
        erroSemResposta(d.dbname.substr(0, doisPontos), mensagem(st.v), st.v[1]);
    }
    if (local && contem(st.v, kJaAberto))
        throw AdoError(adErrConnection,
                       "o banco " + d.dbname +
                           " está aberto em outro programa (um servidor Firebird ou outra "
                           "instalação com o motor embutido) - " +
                           mensagem(st.v) + " (native code " + std::to_string(st.v[1]) + ")",
                       st.v[1], CausaConexao::EmUso);
    lancar(st, adErrConnection);
}

[[noreturn]] void lancarComando(const Status& st) {
    lancar(st, ehConflito(st.v) ? adErrUnspecified : adErrStatement);
}

std::string paraWire(const std::string& utf8) {
    try {
        return codepage::deUtf8(utf8, codepage::CP1252);
    } catch (const codepage::ErroCodigoPagina&) {
        // invalid UTF-8 or a character WIN1252 lacks: a statement error in ADO's wording
        erro(adErrStatement,
             "Text has characters the connection's character set (WIN1252) cannot hold");
    }
}

void dpbTexto(std::string& dpb, char item, const std::string& valor) {
    dpb += item;
    dpb += static_cast<char>(valor.size());
    dpb += valor;
}

std::string montarDpb(const DestinoFirebird& d, bool criar) {
    // The engine turns a UTF-8 file name into the process's character set before it opens
    // the file; in "C" a folder such as "Importação" has no spelling.
    CaracteresDoSistemaEmUtf8();
    std::string dpb(1, isc_dpb_version1);
    if (!d.usuario.empty()) dpbTexto(dpb, isc_dpb_user_name, d.usuario);
    if (!d.senha.empty()) dpbTexto(dpb, isc_dpb_password, d.senha);
    dpbTexto(dpb, isc_dpb_lc_ctype, "WIN1252");
    // The program's strings are UTF-8: without this the engine reads the file name in the
    // connection's character set and a folder such as "Importação" cannot be opened.
    dpbTexto(dpb, isc_dpb_utf8_filename, "");
    // A local file goes to the embedded engine only: without the engine library that is a
    // clear error instead of a silent network attach to localhost.
    bool local = !d.dbname.empty() && d.dbname[0] == '/';
    dpbTexto(dpb, isc_dpb_config, local ? "Providers=Engine12" : "Providers=Remote");
    if (!local) {
        // Bounds the wait for the server's answer too, not only the TCP connect: without it a
        // server that takes the connection and stays silent holds the attach for the
        // configuration's ConnectionTimeout (180 s).
        dpb += static_cast<char>(isc_dpb_connect_timeout);
        dpb += static_cast<char>(4);
        int32_t segundos = EsperaConexaoSegundos();
        dpb.append(reinterpret_cast<const char*>(&segundos), 4);
    }
    if (criar) {
        dpbTexto(dpb, isc_dpb_set_db_charset, "WIN1252");
        dpb += static_cast<char>(isc_dpb_page_size);
        dpb += static_cast<char>(4);
        int32_t pagina = 8192;
        dpb.append(reinterpret_cast<const char*>(&pagina), 4);  // little-endian as the DPB wants
        dpb += static_cast<char>(isc_dpb_sql_dialect);
        dpb += static_cast<char>(4);
        int32_t dialeto = 3;
        dpb.append(reinterpret_cast<const char*>(&dialeto), 4);
    }
    return dpb;
}

const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                     isc_tpb_nowait};
// A query's own transaction: read-only read-committed, which the engine ends without writing
// (a read-write one marks its end on disk, a wait for the disk per query).
const char kTpbLeitura[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                            isc_tpb_rec_version, isc_tpb_nowait};

class FbCursor;
struct Comando;

// The attachment shared by the driver and its open cursors. The statements with parameters (the
// ones a job repeats per row) and the literal ones sent more than once are prepared once and kept
// for the attachment, with the primary keys the recordsets asked for; a DDL statement of the
// attachment forgets both.
struct Anexo {
    isc_db_handle db = 0;
    isc_tr_handle explicita = 0;
    std::set<FbCursor*> cursores;
    std::map<std::string, std::unique_ptr<Comando>> preparados;
    std::map<std::string, std::vector<std::string>> chaves;
    Repetidos repetidos;
    const bool guardar = preparadosLigados();

    ~Anexo();
    void esquecerPreparados();
};

isc_tr_handle iniciarTransacao(Anexo& a, bool leitura = false) {
    isc_tr_handle tr = 0;
    Status st;
    const char* tpb = leitura ? kTpbLeitura : kTpb;
    const auto n = static_cast<unsigned short>(leitura ? sizeof kTpbLeitura : sizeof kTpb);
    fb().isc_start_transaction(&st, &tr, 1, &a.db, n, tpb);
    if (st.falhou()) lancar(st, adErrUnspecified);
    return tr;
}

void encerrarTransacao(isc_tr_handle& tr, bool confirmar) {
    if (!tr) return;
    Status st;
    if (confirmar)
        fb().isc_commit_transaction(&st, &tr);
    else
        fb().isc_rollback_transaction(&st, &tr);
    if (st.falhou()) {
        if (confirmar) {
            Status st2;
            fb().isc_rollback_transaction(&st2, &tr);
        }
        tr = 0;
        lancarComando(st);
    }
    tr = 0;
}

// Memory for an XSQLDA and its values.
struct Sqlda {
    std::vector<char> mem;
    std::vector<std::vector<char>> dados;
    std::vector<short> indicadores;
    explicit Sqlda(int n) : mem(XSQLDA_LENGTH(n > 0 ? n : 1), 0) {
        p()->version = SQLDA_VERSION1;
        p()->sqln = static_cast<short>(n > 0 ? n : 1);
    }
    XSQLDA* p() { return reinterpret_cast<XSQLDA*>(mem.data()); }
    void alocar() {
        int n = p()->sqld;
        dados.assign(n, {});
        indicadores.assign(n, 0);
        for (int i = 0; i < n; ++i) {
            XSQLVAR& v = p()->sqlvar[i];
            size_t tam = v.sqllen + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            dados[i].assign(tam + 8, 0);
            v.sqldata = dados[i].data();
            v.sqlind = &indicadores[i];
        }
    }
};

int bytesPorCaractere(short charset) {
    switch (charset) {
        case 3:  // UNICODE_FSS
            return 3;
        case 4:  // UTF8
            return 4;
        default:
            return 1;
    }
}

bool charsetLargo(short charset) { return charset == 3 || charset == 4; }

int tipoAdo(const XSQLVAR& v) {
    short charset = v.sqlsubtype & 0xFF;
    switch (v.sqltype & ~1) {
        case SQL_TEXT:
            return charsetLargo(charset) ? adWChar : adChar;
        case SQL_VARYING:
            return charsetLargo(charset) ? adVarWChar : adVarChar;
        case SQL_SHORT:
            return v.sqlscale < 0 ? adNumeric : adSmallInt;
        case SQL_LONG:
            return v.sqlscale < 0 ? adNumeric : adInteger;
        case SQL_INT64:
            return v.sqlscale < 0 ? adNumeric : adBigInt;
        case SQL_FLOAT:
            return adSingle;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return adDouble;
        case SQL_TIMESTAMP:
            return adDBTimeStamp;
        case SQL_TYPE_DATE:
            return adDBDate;
        case SQL_TYPE_TIME:
            return adDBTime;
        case SQL_BOOLEAN:
            return adBoolean;
        case SQL_BLOB:
            return v.sqlsubtype == 1 ? adLongVarChar : adLongVarBinary;
        default:
            return adVarChar;
    }
}

std::string textoDoBanco(const char* p, size_t n, short charset) {
    std::string bruto(p, n);
    if (charsetLargo(charset)) return bruto;
    return codepage::paraUtf8(bruto, codepage::CP1252);
}

std::string lerBlob(Anexo& a, isc_tr_handle& tr, ISC_QUAD id) {
    Status st;
    isc_blob_handle blob = 0;
    fb().isc_open_blob2(&st, &a.db, &tr, &blob, &id, 0, nullptr);
    if (st.falhou()) lancarComando(st);
    std::string out;
    char buf[16384];
    for (;;) {
        unsigned short lidos = 0;
        ISC_STATUS r = fb().isc_get_segment(&st, &blob, &lidos, sizeof buf, buf);
        if (r == 0 || r == isc_segment) {
            out.append(buf, lidos);
            continue;
        }
        if (r == isc_segstr_eof) break;
        Status fechar;
        fb().isc_close_blob(&fechar, &blob);
        lancarComando(st);
    }
    fb().isc_close_blob(&st, &blob);
    return out;
}

ISC_QUAD gravarBlob(Anexo& a, isc_tr_handle& tr, const std::string& bytes) {
    Status st;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    fb().isc_create_blob2(&st, &a.db, &tr, &blob, &id, 0, nullptr);
    if (st.falhou()) lancarComando(st);
    for (size_t i = 0; i < bytes.size(); i += 32768) {
        size_t n = std::min<size_t>(32768, bytes.size() - i);
        fb().isc_put_segment(&st, &blob, static_cast<unsigned short>(n), bytes.data() + i);
        if (st.falhou()) {
            Status c;
            fb().isc_cancel_blob(&c, &blob);
            lancarComando(st);
        }
    }
    fb().isc_close_blob(&st, &blob);
    if (st.falhou()) lancarComando(st);
    return id;
}

Variant valorDe(Anexo& a, isc_tr_handle& tr, const XSQLVAR& v) {
    if ((v.sqltype & 1) && *v.sqlind < 0) return Variant::null();
    const char* d = v.sqldata;
    auto escala = [&](double x) { return v.sqlscale < 0 ? x / std::pow(10.0, -v.sqlscale) : x; };
    short charset = v.sqlsubtype & 0xFF;
    switch (v.sqltype & ~1) {
        case SQL_TEXT:
            return Variant(textoDoBanco(d, v.sqllen, charset));
        case SQL_VARYING: {
            short n;
            std::memcpy(&n, d, 2);
            return Variant(textoDoBanco(d + 2, n, charset));
        }
        case SQL_SHORT: {
            int16_t x;
            std::memcpy(&x, d, 2);
            return v.sqlscale < 0 ? Variant(escala(x)) : Variant(x);
        }
        case SQL_LONG: {
            int32_t x;
            std::memcpy(&x, d, 4);
            return v.sqlscale < 0 ? Variant(escala(x)) : Variant(x);
        }
        case SQL_INT64: {
            int64_t x;
            std::memcpy(&x, d, 8);
            return v.sqlscale < 0 ? Variant(escala(static_cast<double>(x))) : Variant(x);
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, d, 4);
            return Variant(x);
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, d, 8);
            return Variant(x);
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, d, sizeof ts);
            return Variant(VbDate{ts.timestamp_date - kDiasAteDataVb +
                                  ts.timestamp_time / (86400.0 * ISC_TIME_SECONDS_PRECISION)});
        }
        case SQL_TYPE_DATE: {
            ISC_DATE x;
            std::memcpy(&x, d, sizeof x);
            return Variant(VbDate{static_cast<double>(x - kDiasAteDataVb)});
        }
        case SQL_TYPE_TIME: {
            ISC_TIME x;
            std::memcpy(&x, d, sizeof x);
            return Variant(VbDate{x / (86400.0 * ISC_TIME_SECONDS_PRECISION)});
        }
        case SQL_BOOLEAN:
            return Variant(*reinterpret_cast<const unsigned char*>(d) != 0);
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, d, sizeof id);
            std::string b = lerBlob(a, tr, id);
            return Variant(v.sqlsubtype == 1 ? codepage::paraUtf8(b, codepage::CP1252) : b);
        }
        default:
            erro(adErrStatement, "Unsupported Firebird column type " +
                                     std::to_string(v.sqltype & ~1) + " in column " +
                                     std::string(v.aliasname, v.aliasname_length));
    }
}

ISC_TIMESTAMP paraTimestamp(VbDate d) {
    double dias = std::floor(d.serial);
    double fracao = d.serial - dias;
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>(dias) + kDiasAteDataVb;
    ts.timestamp_time =
        static_cast<ISC_TIME>(std::llround(fracao * 86400.0) * ISC_TIME_SECONDS_PRECISION);
    return ts;
}

// Fills the input parameters, converting each value to what the parameter's column takes
// (VB's rules: a date text is day first, a number text has a decimal point).
void preencherParametros(Anexo& a, isc_tr_handle& tr, Sqlda& in,
                         const std::vector<Variant>& params) {
    XSQLDA* da = in.p();
    if (static_cast<size_t>(da->sqld) != params.size())
        erro(adErrStatement, "Parameter count does not match the statement");
    in.dados.assign(da->sqld, {});
    in.indicadores.assign(da->sqld, 0);
    for (int i = 0; i < da->sqld; ++i) {
        XSQLVAR& v = da->sqlvar[i];
        const Variant& p = params[i];
        short alvo = v.sqltype & ~1;
        auto& buf = in.dados[i];
        v.sqlind = &in.indicadores[i];
        if (p.isNull() || p.isEmpty()) {
            v.sqltype = static_cast<short>(alvo | 1);
            buf.assign(v.sqllen + 8, 0);
            v.sqldata = buf.data();
            in.indicadores[i] = -1;
            continue;
        }
        auto usar = [&](short tipo, const void* dados, size_t n) {
            buf.assign(static_cast<const char*>(dados), static_cast<const char*>(dados) + n);
            v.sqltype = static_cast<short>(tipo | 1);
            v.sqldata = buf.data();
            v.sqllen = static_cast<short>(n);
        };
        if (alvo == SQL_BLOB) {
            ISC_QUAD id =
                gravarBlob(a, tr, v.sqlsubtype == 1 ? paraWire(p.toString()) : p.toString());
            usar(SQL_BLOB, &id, sizeof id);
        } else if (alvo == SQL_TEXT || alvo == SQL_VARYING) {
            std::string s = paraWire(p.toString());
            if (s.size() > 32765) erro(adErrStatement, "Text too long for a Firebird parameter");
            // Sent as VARYING (length prefix, then the bytes): an empty text is a valid value.
            auto n = static_cast<short>(s.size());
            std::string varying(2, '\0');
            std::memcpy(varying.data(), &n, 2);
            varying += s;
            usar(SQL_VARYING, varying.data(), varying.size());
            v.sqllen = n;
            v.sqlsubtype = kCharsetWin1252;
        } else if (alvo == SQL_TIMESTAMP || alvo == SQL_TYPE_DATE || alvo == SQL_TYPE_TIME) {
            ISC_TIMESTAMP ts = paraTimestamp(p.toDate());
            if (alvo == SQL_TYPE_TIME) {
                usar(SQL_TYPE_TIME, &ts.timestamp_time, sizeof ts.timestamp_time);
            } else {
                usar(SQL_TIMESTAMP, &ts, sizeof ts);
            }
        } else if (alvo == SQL_BOOLEAN) {
            unsigned char b = p.toBool() ? 1 : 0;
            usar(SQL_BOOLEAN, &b, 1);
        } else if (p.kind() == VarType::Integer || p.kind() == VarType::Long ||
                   p.kind() == VarType::Boolean) {
            int64_t x = p.toLong();
            usar(SQL_INT64, &x, 8);
            v.sqlscale = 0;
        } else {
            double x = p.toDouble();
            // A scaled NUMERIC/DECIMAL gets the number's decimal rounded to its scale, as the
            // engine rounds a literal; the binary double could fall just below a half.
            long long escalado = 0;
            if ((alvo == SQL_SHORT || alvo == SQL_LONG || alvo == SQL_INT64) && v.sqlscale < 0 &&
                texto::decimalEscalado(texto::decimalExato(x, p.kind() == VarType::Single),
                                       -v.sqlscale, escalado)) {
                const short escala = v.sqlscale;
                int64_t y = escalado;
                usar(SQL_INT64, &y, 8);
                v.sqlscale = escala;
            } else {
                usar(SQL_DOUBLE, &x, 8);
                v.sqlscale = 0;
            }
        }
    }
}

// A prepared statement with its described columns and parameters.
struct Comando {
    Anexo* a;
    isc_stmt_handle stmt = 0;
    Sqlda out{1};
    Sqlda in{1};
    int tipo = 0;
    bool emUso = false;              // a kept statement whose rows an open cursor still reads
    std::vector<XSQLVAR> descritos;  // the parameters as the engine described them
    std::shared_ptr<const std::vector<Coluna>> descricao;

    Comando(Anexo& anexo, isc_tr_handle& tr, const std::string& sql) : a(&anexo) {
        Status st;
        fb().isc_dsql_allocate_statement(&st, &a->db, &stmt);
        if (st.falhou()) lancarComando(st);
        std::string wire = paraWire(sql);
        fb().isc_dsql_prepare(&st, &tr, &stmt, 0, wire.c_str(), 3, out.p());
        if (st.falhou()) {
            liberar();
            lancarComando(st);
        }
        if (out.p()->sqld > out.p()->sqln) {
            out = Sqlda(out.p()->sqld);
            fb().isc_dsql_describe(&st, &stmt, 1, out.p());
            if (st.falhou()) {
                liberar();
                lancarComando(st);
            }
        }
        out.alocar();
        fb().isc_dsql_describe_bind(&st, &stmt, 1, in.p());
        if (!st.falhou() && in.p()->sqld > in.p()->sqln) {
            in = Sqlda(in.p()->sqld);
            fb().isc_dsql_describe_bind(&st, &stmt, 1, in.p());
        }
        if (st.falhou()) {
            liberar();
            lancarComando(st);
        }
        descritos.assign(in.p()->sqlvar, in.p()->sqlvar + in.p()->sqld);
        char item = isc_info_sql_stmt_type;
        char buf[16];
        fb().isc_dsql_sql_info(&st, &stmt, 1, &item, sizeof buf, buf);
        if (!st.falhou() && buf[0] == isc_info_sql_stmt_type) {
            short n = static_cast<short>(fb().isc_vax_integer(buf + 1, 2));
            tipo = static_cast<int>(fb().isc_vax_integer(buf + 3, n));
        }
    }
    ~Comando() { liberar(); }
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;

    void liberar() {
        if (stmt) {
            Status st;
            fb().isc_dsql_free_statement(&st, &stmt, DSQL_drop);
            stmt = 0;
        }
    }

    // Ends the rows of the last execution, so a kept statement can run again.
    void fecharCursor() {
        if (!stmt || !temLinhas()) return;
        Status st;
        fb().isc_dsql_free_statement(&st, &stmt, DSQL_close);
    }

    bool ddl() const { return tipo == isc_info_sql_stmt_ddl; }

    bool temLinhas() const {
        return tipo == isc_info_sql_stmt_select || tipo == isc_info_sql_stmt_select_for_upd;
    }

    // Runs the statement; false, with the engine's status, when it failed.
    bool tentar(isc_tr_handle& tr, const std::vector<Variant>& params, Status& st) {
        // Each value is converted from the type the engine described, not from the last one sent.
        std::copy(descritos.begin(), descritos.end(), in.p()->sqlvar);
        preencherParametros(*a, tr, in, params);
        XSQLDA* pin = in.p()->sqld > 0 ? in.p() : nullptr;
        if (tipo == isc_info_sql_stmt_exec_procedure && out.p()->sqld > 0)
            fb().isc_dsql_execute2(&st, &tr, &stmt, 1, pin, out.p());
        else
            fb().isc_dsql_execute(&st, &tr, &stmt, 1, pin);
        return !st.falhou();
    }

    void executar(isc_tr_handle& tr, const std::vector<Variant>& params) {
        Status st;
        if (!tentar(tr, params, st)) lancarComando(st);
    }

    int32_t linhasAfetadas() {
        Status st;
        char item = isc_info_sql_records;
        char buf[64];
        fb().isc_dsql_sql_info(&st, &stmt, 1, &item, sizeof buf, buf);
        if (st.falhou() || buf[0] != isc_info_sql_records) return 0;
        int32_t total = 0;
        const char* p = buf + 3;
        while (*p != isc_info_end && p < buf + sizeof buf - 3) {
            char c = *p++;
            short n = static_cast<short>(fb().isc_vax_integer(p, 2));
            p += 2;
            int32_t v = static_cast<int32_t>(fb().isc_vax_integer(p, n));
            p += n;
            if (c == isc_info_req_insert_count || c == isc_info_req_update_count ||
                c == isc_info_req_delete_count)
                total += v;
        }
        return total;
    }

    // The result's columns, described once per prepared statement: a kept statement runs once
    // per row of a job and its columns never change.
    std::shared_ptr<const std::vector<Coluna>> colunas() {
        if (!descricao) descricao = std::make_shared<const std::vector<Coluna>>(descrever());
        return descricao;
    }

    std::vector<Coluna> descrever() {
        std::vector<Coluna> cols;
        for (int i = 0; i < out.p()->sqld; ++i) {
            const XSQLVAR& v = out.p()->sqlvar[i];
            Coluna c;
            c.nome =
                codepage::paraUtf8(std::string(v.aliasname, v.aliasname_length), codepage::CP1252);
            c.base = codepage::paraUtf8(std::string(v.sqlname, v.sqlname_length), codepage::CP1252);
            c.tabela =
                codepage::paraUtf8(std::string(v.relname, v.relname_length), codepage::CP1252);
            if (c.base.empty()) c.tabela.clear();
            c.tipo = tipoAdo(v);
            short t = v.sqltype & ~1;
            c.tamanho = t == SQL_TEXT || t == SQL_VARYING
                            ? v.sqllen / bytesPorCaractere(v.sqlsubtype & 0xFF)
                            : v.sqllen;
            c.anulavel = (v.sqltype & 1) != 0;
            cols.push_back(c);
        }
        return cols;
    }
};

constexpr size_t kMaxPreparados = 128;

Anexo::~Anexo() = default;

void Anexo::esquecerPreparados() {
    for (auto it = preparados.begin(); it != preparados.end();) {
        if (it->second->emUso)
            ++it;
        else
            it = preparados.erase(it);
    }
    chaves.clear();
}

// The kept statement of `sql`, prepared now when new; null while an open cursor uses it (the
// caller then prepares one of its own).
Comando* preparado(Anexo& a, isc_tr_handle& tr, const std::string& sql) {
    auto it = a.preparados.find(sql);
    if (it != a.preparados.end()) return it->second->emUso ? nullptr : it->second.get();
    if (a.preparados.size() >= kMaxPreparados) a.esquecerPreparados();
    auto cmd = std::make_unique<Comando>(a, tr, sql);
    if (cmd->ddl()) return nullptr;
    return a.preparados.emplace(sql, std::move(cmd)).first->second.get();
}

// A statement for one execution: the kept one when it is to be kept, else one of its own.
Comando* comandoPara(Anexo& a, isc_tr_handle& tr, const std::string& sql, bool parametros,
                     std::unique_ptr<Comando>& proprio) {
    if (a.guardar && (guardarPreparado(sql, parametros) || a.repetidos.repetido(sql)))
        if (Comando* c = preparado(a, tr, sql)) return c;
    proprio = std::make_unique<Comando>(a, tr, sql);
    if (proprio->ddl()) a.esquecerPreparados();
    return proprio.get();
}

class FbCursor : public Cursor {
  public:
    FbCursor(std::shared_ptr<Anexo> a, const std::string& sql, const std::vector<Variant>& params)
        : a_(std::move(a)) {
        proprio_ = a_->explicita == 0;
        // Outside the connection's transaction a SELECT reads in a read-only one of its own;
        // anything else, or a SELECT the engine refuses there at once (a procedure's that
        // writes), runs in a read-write one.
        leitura_ = proprio_;
        tr_ = proprio_ ? iniciarTransacao(*a_, leitura_) : a_->explicita;
        try {
            cmd_ = comandoPara(*a_, tr_, sql, !params.empty(), proprioCmd_);
            cmd_->emUso = true;
            if (leitura_ && cmd_->tipo != isc_info_sql_stmt_select) paraEscrita();
            Status st;
            if (!cmd_->tentar(tr_, params, st)) {
                if (!leitura_ || st.v[1] != isc_read_only_trans) lancarComando(st);
                paraEscrita();
                cmd_->executar(tr_, params);
            }
            if (leitura_) params_ = params;
            colunas_ = cmd_->colunas();
            // a statement without a result set ran to completion here
            if (!cmd_->temLinhas() && cmd_->tipo != isc_info_sql_stmt_exec_procedure) fim();
        } catch (...) {
            soltar();
            if (proprio_) {
                try {
                    encerrarTransacao(tr_, false);
                } catch (...) {
                }
            }
            throw;
        }
        if (cmd_) a_->cursores.insert(this);
        unica_ = cmd_ && cmd_->tipo == isc_info_sql_stmt_exec_procedure;
    }
    ~FbCursor() override {
        try {
            encerrar();
        } catch (...) {
        }
    }

    const std::vector<Coluna>& colunas() const override { return *colunas_; }
    std::shared_ptr<const std::vector<Coluna>> descricao() const override { return colunas_; }

    bool proxima(std::vector<Variant>& linha) override {
        if (interrompido_) erro(adErrObjectClosed);
        if (!cmd_) return false;
        if (unica_) {
            // EXECUTE PROCEDURE returns its one row with the execution
            unica_ = false;
            if (colunas_->empty()) {
                fim();
                return false;
            }
            ler(linha);
            fim();
            return true;
        }
        Status st;
        ISC_STATUS r = fb().isc_dsql_fetch(&st, &cmd_->stmt, 1, cmd_->out.p());
        if (r == 100) {
            fim();
            return false;
        }
        if (st.falhou() && leitura_ && !lida_ && st.v[1] == isc_read_only_trans) {
            // A procedure's SELECT that writes before its first row: run again read-write.
            cmd_->fecharCursor();
            try {
                paraEscrita();
                cmd_->executar(tr_, params_);
            } catch (...) {
                try {
                    encerrar(false);
                } catch (...) {
                }
                throw;
            }
            params_.clear();
            return proxima(linha);
        }
        lida_ = true;
        if (st.falhou()) {
            Status copia = st;
            try {
                encerrar(false);
            } catch (...) {
            }
            lancarComando(copia);
        }
        ler(linha);
        return true;
    }

    // Releases the statement and ends the cursor's own transaction.
    void encerrar(bool confirmar = true) {
        a_->cursores.erase(this);
        soltar();
        if (proprio_ && tr_) encerrarTransacao(tr_, confirmar);
    }

    // The connection is closing under the cursor.
    void interromper() {
        interrompido_ = true;
        encerrar();
    }

  private:
    // A kept statement goes back to the attachment with its rows closed; its own is dropped.
    void soltar() {
        if (cmd_ && !proprioCmd_) {
            cmd_->fecharCursor();
            cmd_->emUso = false;
        }
        cmd_ = nullptr;
        proprioCmd_.reset();
    }

    // The cursor's own read-only transaction ends; a read-write one takes its place.
    void paraEscrita() {
        encerrarTransacao(tr_, false);
        tr_ = iniciarTransacao(*a_);
        leitura_ = false;
    }

    void ler(std::vector<Variant>& linha) {
        linha.clear();
        for (int i = 0; i < cmd_->out.p()->sqld; ++i)
            linha.push_back(valorDe(*a_, tr_, cmd_->out.p()->sqlvar[i]));
    }
    void fim() { encerrar(true); }

    std::shared_ptr<Anexo> a_;
    std::unique_ptr<Comando> proprioCmd_;
    Comando* cmd_ = nullptr;
    isc_tr_handle tr_ = 0;
    bool proprio_ = false;
    bool unica_ = false;
    bool interrompido_ = false;
    bool leitura_ = false;         // in a read-only transaction of its own
    bool lida_ = false;            // a row was fetched
    std::vector<Variant> params_;  // for running again read-write, while leitura_
    std::shared_ptr<const std::vector<Coluna>> colunas_;
};

class FirebirdDriver : public Driver {
  public:
    explicit FirebirdDriver(const DestinoFirebird& d) : a_(std::make_shared<Anexo>()) {
        prepararAmbiente();
        std::string dpb = montarDpb(d, false);
        Status st;
        auto inicio = std::chrono::steady_clock::now();
        fb().isc_attach_database(&st, 0, d.dbname.c_str(), &a_->db, static_cast<short>(dpb.size()),
                                 dpb.data());
        if (st.falhou())
            lancarAnexo(
                st, d,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
    }
    ~FirebirdDriver() override {
        try {
            fechar();
        } catch (...) {
        }
    }

    std::string nome() const override { return "firebird"; }
    bool aberto() const override { return a_->db != 0; }

    void fechar() override {
        if (!a_->db) return;
        auto cursores = a_->cursores;
        for (auto* c : cursores) c->interromper();
        if (a_->explicita) encerrarTransacao(a_->explicita, false);
        a_->preparados.clear();
        a_->chaves.clear();
        Status st;
        fb().isc_detach_database(&st, &a_->db);
        a_->db = 0;
        if (st.falhou()) lancar(st, adErrUnspecified);
    }

    std::unique_ptr<Cursor> consultar(const std::string& sql,
                                      const std::vector<Variant>& params) override {
        exigirAberto();
        return std::make_unique<FbCursor>(a_, sql, params);
    }

    int32_t executar(const std::string& sql, const std::vector<Variant>& params) override {
        return escrever(sql, params, false);
    }

    int32_t inserir(const std::string& sql, const std::vector<Variant>& params) override {
        return escrever(sql, params, true);
    }

    std::shared_ptr<const std::vector<Coluna>> descrever(const std::string& sql,
                                                         bool temParametros) override {
        exigirAberto();
        return naTransacao([&](isc_tr_handle& tr) {
            std::unique_ptr<Comando> proprio;
            return comandoPara(*a_, tr, sql, temParametros, proprio)->colunas();
        });
    }

    void iniciar() override {
        exigirAberto();
        a_->explicita = iniciarTransacao(*a_);
    }
    void confirmar() override { encerrarTransacao(a_->explicita, true); }
    void desfazer() override { encerrarTransacao(a_->explicita, false); }
    bool emTransacao() const override { return a_->explicita != 0; }

    std::vector<std::string> chavePrimaria(const std::string& tabela) override {
        auto guardada = a_->chaves.find(tabela);
        if (guardada != a_->chaves.end()) return guardada->second;
        auto c = consultar(
            "SELECT TRIM(s.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS rc "
            "JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME "
            "WHERE rc.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND TRIM(rc.RDB$RELATION_NAME) = ? "
            "ORDER BY s.RDB$FIELD_POSITION",
            {Variant(semAspas(tabela))});
        std::vector<std::string> chave;
        std::vector<Variant> l;
        while (c->proxima(l)) chave.push_back(l[0].toString());
        a_->chaves[tabela] = chave;
        return chave;
    }

    std::vector<ColunaSchema> colunas(const std::string& tabela) override {
        std::string sql =
            "SELECT TRIM(rf.RDB$RELATION_NAME), TRIM(rf.RDB$FIELD_NAME), rf.RDB$FIELD_POSITION, "
            "f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_SCALE, f.RDB$CHARACTER_LENGTH, "
            "f.RDB$FIELD_LENGTH, f.RDB$CHARACTER_SET_ID, rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG "
            "FROM RDB$RELATION_FIELDS rf "
            "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
            "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
            "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0";
        std::vector<Variant> params;
        if (!tabela.empty()) {
            sql += " AND UPPER(TRIM(rf.RDB$RELATION_NAME)) = UPPER(?)";
            params.push_back(Variant(tabela));
        }
        sql += " ORDER BY 1, 3";
        auto c = consultar(sql, params);
        std::vector<ColunaSchema> out;
        std::vector<Variant> l;
        while (c->proxima(l)) {
            ColunaSchema s;
            s.tabela = l[0].toString();
            s.coluna = l[1].toString();
            s.ordinal = l[2].isNull() ? 0 : l[2].toLong() + 1;
            int tipo = l[3].toLong();
            int sub = l[4].isNull() ? 0 : l[4].toLong();
            int escala = l[5].isNull() ? 0 : l[5].toLong();
            short charset = static_cast<short>(l[8].isNull() ? 0 : l[8].toLong());
            s.tipo = tipoDoCatalogo(tipo, sub, escala, charset);
            if (s.tipo == adChar || s.tipo == adVarChar || s.tipo == adWChar ||
                s.tipo == adVarWChar)
                s.tamanho =
                    l[6].isNull() ? l[7].toLong() / bytesPorCaractere(charset) : l[6].toLong();
            s.anulavel = !(l[9].isNull() ? false : l[9].toLong() != 0) &&
                         !(l[10].isNull() ? false : l[10].toLong() != 0);
            out.push_back(s);
        }
        return out;
    }

    std::string citar(const std::string& id) const override {
        if (!id.empty() && id.front() == '"') return id;
        std::string out = "\"";
        for (char c : id) {
            out += c;
            if (c == '"') out += '"';
        }
        return out + "\"";
    }

    // A SAVEPOINT with the name of one the transaction has releases that one first: each
    // process's savepoint ends the previous one's without a statement of its own.
    PontoSalvamento pontoSalvamento(const std::string& nome) const override {
        return {"SAVEPOINT " + nome, "", "ROLLBACK TO SAVEPOINT " + nome};
    }

  private:
    // A statement run in the connection's transaction or one of its own; the rows it wrote.
    // An insert of one row's values that ran wrote that row (`umaLinha`): no second call to the
    // engine for the count.
    int32_t escrever(const std::string& sql, const std::vector<Variant>& params, bool umaLinha) {
        exigirAberto();
        return naTransacao([&](isc_tr_handle& tr) {
            std::unique_ptr<Comando> proprio;
            Comando* cmd = comandoPara(*a_, tr, sql, !params.empty(), proprio);
            cmd->executar(tr, params);
            int32_t n = cmd->temLinhas()                                    ? -1
                        : umaLinha && cmd->tipo == isc_info_sql_stmt_insert ? 1
                                                                            : cmd->linhasAfetadas();
            if (!proprio) cmd->fecharCursor();
            return n;
        });
    }

    void exigirAberto() const {
        if (!a_->db) erro(adErrObjectClosed);
    }

    // f run in the open transaction, or in one of its own: committed after f, undone when f
    // fails.
    template <class F>
    auto naTransacao(F&& f) -> decltype(f(std::declval<isc_tr_handle&>())) {
        bool proprio = a_->explicita == 0;
        isc_tr_handle tr = proprio ? iniciarTransacao(*a_) : a_->explicita;
        decltype(f(tr)) r{};
        try {
            r = f(tr);
        } catch (...) {
            if (proprio) {
                try {
                    encerrarTransacao(tr, false);
                } catch (...) {
                }
            }
            throw;
        }
        if (proprio) encerrarTransacao(tr, true);
        return r;
    }

    static std::string semAspas(const std::string& t) {
        if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
        return texto::maiusculasAscii(t);
    }

    static int tipoDoCatalogo(int tipo, int sub, int escala, short charset) {
        switch (tipo) {
            case 7:
                return escala < 0 ? adNumeric : adSmallInt;
            case 8:
                return escala < 0 ? adNumeric : adInteger;
            case 16:
                return escala < 0 ? adNumeric : adBigInt;
            case 10:
                return adSingle;
            case 11:
            case 27:
                return adDouble;
            case 12:
                return adDBDate;
            case 13:
                return adDBTime;
            case 35:
                return adDBTimeStamp;
            case 14:
                return charsetLargo(charset) ? adWChar : adChar;
            case 37:
                return charsetLargo(charset) ? adVarWChar : adVarChar;
            case 23:
                return adBoolean;
            case 261:
                return sub == 1 ? (charsetLargo(charset) ? adLongVarWChar : adLongVarChar)
                                : adLongVarBinary;
            default:
                return adEmpty;
        }
    }

    std::shared_ptr<Anexo> a_;
};

}  // namespace

std::unique_ptr<Driver> abrirFirebird(const DestinoFirebird& destino) {
    return std::make_unique<FirebirdDriver>(destino);
}

void criarBancoFirebird(const DestinoFirebird& d) {
    prepararAmbiente();
    std::string dpb = montarDpb(d, true);
    Status st;
    isc_db_handle db = 0;
    fb().isc_create_database(&st, 0, d.dbname.c_str(), &db, static_cast<short>(dpb.size()),
                             dpb.data(), 0);
    if (st.falhou()) lancar(st, adErrConnection);
    fb().isc_detach_database(&st, &db);
    if (st.falhou()) lancar(st, adErrUnspecified);
}

}  // namespace tecora::ado::driver
