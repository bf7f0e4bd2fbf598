/*
 * Shared import helpers over the dBASE work area. Field text is read from the current record of
 * the selected table and turned into trimmed or cut text, numbers or dates. IrTopo, Pular and
 * Buscar move the record pointer and raise a run-time error on a negative engine result. A table
 * must be selected first, because the field, seek and lock helpers all act on DBFAtual. Staging
 * rows get non-null defaults, and campoChaveRiimpo picks the RIIMPO key field from a count in
 * Clientes.
 */
#include "import/comum.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "db/banco.h"
#include "db/texto.h"
#include "dbf/codebase.h"
#include "platform/ponto_teste.h"

namespace tecora::importacao {

std::string Campo(clsCodeBase& cb, const std::string& nome) {
    std::string s = cb.FieldGet(cb.DBFAtual, nome);
    for (auto& c : s)
        if (c == '\0') c = ' ';
    return s;
}

std::string CampoAparado(clsCodeBase& cb, const std::string& nome) { return Trim(Campo(cb, nome)); }

std::string AteNulo(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string Preenche(const std::string& s, size_t largura) {
    return s.size() >= largura ? s : s + std::string(largura - s.size(), ' ');
}

std::string Corta(const std::string& s, size_t n) {
    size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        auto c = static_cast<unsigned char>(s[i]);
        // Bytes of one character from its lead byte: below 0x80 one, 110xxxxx two, 1110xxxx three,
        // 11110xxx four, and a stray continuation byte counts as one. For example, "ção" with n =
        // 2 stops after 4 bytes, "çã".
        i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        ++chars;
    }
    // A sequence cut short at the end of the text can leave i past the size, hence the min.
    return s.substr(0, std::min(i, s.size()));
}

std::string cortado(ado::Recordset& rs, const std::string& campo, const std::string& s) {
    return Corta(s, static_cast<size_t>(rs.Fields(campo).DefinedSize()));
}

double Numero(const std::string& texto) {
    // Blank text gives 0 without being converted.
    if (Trim(texto).empty()) return 0;
    return Variant(Trim(texto)).toDouble();
}

std::optional<VbDate> DataDbf(const std::string& texto) {
    // Only an 8-character text is tried, so a blank or partly filled date gives no value.
    if (Trim(texto).size() != 8) return std::nullopt;
    return parseVbDate(ConverteDataDbf(texto));
}

std::string NumeroTexto(double v) {
    // -0.0 also compares equal to 0, so it prints as "0".
    if (v == 0) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

Variant NumeroParametro(double v) {
    // A whole number inside the Long range becomes a Long: 3.0 gives 3, while 2.5 or 3e10 stay
    // Double.
    if (v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0)
        return Variant(static_cast<int32_t>(v));
    return Variant(v);
}

Variant NumeroParametro(const std::string& texto) { return NumeroParametro(Numero(texto)); }

bool Verdadeiro(const Variant& v) {
    if (v.isNull() || v.isEmpty()) return false;
    return v.toBool();
}

bool Selecionar(clsCodeBase& cb, const std::string& tabela, const std::string& indice) {
    // A closed work area raises an error instead of returning false, so the caller's handler runs.
    if (cb.CBNumero == 0) throw AreaFechada{};
    if (cb.DBFSelect(tabela) <= 0) return false;
    // NtxSelect leaves the previous order in place when the index file is not open.
    cb.NTXAtual = 0;
    cb.NtxSelect(indice);
    return cb.NTXAtual != 0;
}

void SelecionarObrigatoria(clsCodeBase& cb, const std::string& tabela, const std::string& indice) {
    if (!Selecionar(cb, tabela, indice))
        throw VbError(vberr::FileNotFound,
                      "Tabela ou índice do Dovane não disponível: " + tabela + " / " + indice);
}

bool Opcionais::Selecionar(clsCodeBase& cb, const std::string& tabela, const std::string& indice) {
    // A table already found missing is not tried again, so its box shows once per run.
    if (ausentes_.count(tabela)) return false;
    if (importacao::Selecionar(cb, tabela, indice)) return true;
    ausentes_.insert(tabela);
    return false;
}

namespace {

void exigeMotor(clsCodeBase& cb, int32_t r) {
    if (r < 0) throw VbError(r, dbf::code4errorText(cb.CBNumero));
}

void posicao(clsCodeBase& cb) {
    cb.DBFEof = dbf::d4eof(cb.DBFAtual) != 0;
    cb.DBFBof = dbf::d4bof(cb.DBFAtual) != 0;
}

}  // namespace

void IrTopo(clsCodeBase& cb) {
    exigeMotor(cb, dbf::d4top(cb.DBFAtual));
    posicao(cb);
}

void Pular(clsCodeBase& cb) {
    exigeMotor(cb, dbf::d4skip(cb.DBFAtual, 1));
    // Deleted records are skipped until a live one or the end of the file.
    while (dbf::d4deleted(cb.DBFAtual) != 0 && dbf::d4eof(cb.DBFAtual) == 0)
        exigeMotor(cb, dbf::d4skip(cb.DBFAtual, 1));
    posicao(cb);
}

bool Buscar(clsCodeBase& cb, const std::string& chave, const std::string& campo) {
    // With no table selected, the work area's own seek is used, which reports failures with its
    // own box.
    if (cb.DBFAtual <= 0) return cb.DBFSeek(chave, campo) != 0;  // its own box
    int32_t r = dbf::d4seek(cb.DBFAtual, chave);
    exigeMotor(cb, r);
    bool achou = false;
    if (r == 0) {
        if (cb.SetDeletedOff) {
            // When deleted records are visible, a hit needs the untrimmed field text to equal the
            // key exactly.
            achou = cb.FieldGet(cb.DBFAtual, campo) == chave;
        } else {
            // A deleted record gives way to the next live one with the same key.
            const std::string alvo = Trim(chave);
            while (dbf::d4eof(cb.DBFAtual) == 0 && Trim(cb.FieldGet(cb.DBFAtual, campo)) == alvo) {
                if (dbf::d4deleted(cb.DBFAtual) == 0) {
                    achou = true;
                    break;
                }
                exigeMotor(cb, dbf::d4skip(cb.DBFAtual, 1));
            }
        }
    }
    // DBFEof mirrors "not found", so a walk loop after a failed seek ends at once.
    cb.DBFEof = !achou;
    return achou;
}

bool BloquearAtual(clsCodeBase& cb) {
    // A positive result means the lock was not obtained after 5 attempts, and false is returned. A
    // negative result is an engine error and raises.
    dbf::code4lockAttempts(cb.CBNumero, 5);
    int32_t r = dbf::d4lock(cb.DBFAtual, dbf::d4recNo(cb.DBFAtual));
    if (r < 0) throw VbError(r, dbf::code4errorText(cb.CBNumero));
    return r == 0;
}

void Desbloquear(clsCodeBase& cb) {
    // Nothing is selected, so there is nothing to unlock.
    if (cb.DBFAtual <= 0) return;
    int32_t r = dbf::d4unlock(cb.DBFAtual);
    if (r < 0) throw VbError(r, dbf::code4errorText(cb.CBNumero));
}

void NovaLinhaStaging(ado::Recordset& rs) {
    rs.AddNew();
    for (size_t i = 0; i < rs.FieldCount(); ++i) {
        ado::Field& f = rs.Fields(i);
        // Nullable fields stay Null. Non-nullable date fields are also left unset.
        if (f.Attributes() & ado::adFldIsNullable) continue;
        switch (f.Type()) {
            case ado::adBoolean:
                f = Variant(false);
                break;
            case ado::adVarChar:
            case ado::adChar:
            case ado::adVarWChar:
            case ado::adWChar:
                f = Variant(std::string());
                break;
            case ado::adDate:
                break;
            default:
                f = Variant(int32_t{0});
        }
    }
}

void PontoDeTeste(const char* ponto, const std::string& registro) {
    tecora::PontoDeTeste("TECORA_TESTE_PAUSA_PROCESSO", ponto, registro);
}

Variant valorAtual(ado::Recordset& rs, const std::string& campo) {
    if (rs.Eof() || rs.Bof()) return Variant::null();
    return rs.Fields(campo).Value();
}

std::string campoChaveRiimpo(Execucao& ex) {
    RecordsetPtr rs;
    AbrirRs(ex, rs, "Select Count(CodigoDos) as Numero from Clientes where CodigoDos <> 0 ",
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    // An empty result counts as zero clients.
    double n = rs->Eof() ? 0 : ValorNumerico(rs->Fields("Numero").Value());
    FecharRs(rs);
    // One Clientes row with a nonzero CodigoDos is enough to select "Codigo".
    return n > 0 ? "Codigo" : "CodChave";
}

}  // namespace tecora::importacao
