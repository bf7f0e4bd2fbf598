/*
 * Wraps the engine calls of codebase.h in a VB-style work area. Inicializar creates the context.
 * DBFSelect opens a listed table and its indexes on first use and makes it current in DBFAtual,
 * and the navigation, read and write methods then act on that handle. Engine failures become
 * VbError through falhaMotor, carrying the text the context last recorded; several public methods
 * catch them, show a box naming the method and the step reached, and call AoErro. Finalizar, or
 * the destructor, releases the context and forgets every handle and cached field.
 */
#include "dbf/clsCodeBase.h"

#include <algorithm>

#include "dbf/codebase.h"
#include "platform/ui.h"

namespace tecora {

namespace {

const std::string kCrLf = "\r\n";

// Shows the failure in VB error-box form, with the member name and the step marker it had reached,
// then lets the owner count it through AoErro when one is set.
void caixaErro(const clsCodeBase& cb, const std::string& membro, int linha, int32_t numero,
               const std::string& descricao) {
    ui::MsgBox("Ocorreu o erro " + std::to_string(numero) + kCrLf + " - " + descricao + kCrLf +
                   "em Mirabe.clsCodeBase." + membro + " na linha " + std::to_string(linha),
               ui::vbOKOnly);
    if (cb.AoErro) cb.AoErro();
}

// A box of a failure the run must report.
void caixaCritica(const clsCodeBase& cb, const std::string& texto, const std::string& titulo) {
    ui::MsgBox(texto, ui::vbCritical, titulo);
    if (cb.AoErro) cb.AoErro();
}

}  // namespace

clsCodeBase::~clsCodeBase() {
    // A work area dropped without Finalizar still releases its context.
    if (CBNumero != 0 && CBNumero == cb_) {
        dbf::code4close(cb_);
        dbf::code4initUndo(cb_);
    }
}

// The text is the one the failing engine call stored in the context through falha; the code is
// that call's return value.
void clsCodeBase::falhaMotor(int32_t codigo) {
    throw VbError(codigo, dbf::code4errorText(CBNumero));
}

void clsCodeBase::Commitall() {
    // linha is a step marker: each step sets it before running, so the error box names the last
    // step reached (10, 20, ...).
    int linha = 0;
    try {
        linha = 10;
        if (CBNumero == 0) return;  // nothing open (after Finalizar)
        // The engine writes every open table of the context and goes on past a failing one,
        // returning the last failure's code.
        int32_t r = dbf::code4flush(CBNumero);
        if (r < 0) falhaMotor(r);
    } catch (const VbError& e) {
        caixaErro(*this, "Commitall", linha, e.numero(), e.descricao());
    }
}

bool clsCodeBase::LocateFor(clsCodeBase& objCb, const std::string& Campo, const std::string& chave,
                            const std::string& sentido) {
    int linha = 0;
    try {
        linha = 10;
        // Any sentido other than DESC after trimming walks forward from the top; the test is
        // case-sensitive, so 'desc' walks forward.
        bool desc = Trim(sentido) == "DESC";
        if (!desc) {
            linha = 20;
            objCb.DBFGotop();
            while (!objCb.DBFEof) {
                linha = 30;
                // objCb may be another work area, but failures are boxed under this object. The
                // field is compared untrimmed, and the first match leaves objCb on that record.
                if (objCb.FieldGet(objCb.DBFAtual, Campo) == chave) return true;
                linha = 40;
                // pular steps over deleted records, so they are never compared.
                objCb.pular(1);
            }
        } else {
            linha = 50;
            objCb.DBFGoBottom();
            while (!objCb.DBFBof) {
                linha = 60;
                if (objCb.FieldGet(objCb.DBFAtual, Campo) == chave) return true;
                linha = 70;
                objCb.pular(-1);
            }
        }
    } catch (const VbError& e) {
        caixaErro(*this, "LocateFor", linha, e.numero(), e.descricao());
    }
    return false;
}

void clsCodeBase::DBFAtualizar(const std::string& cNomeCpo, const std::string& vCpo) {
    int linha = 0;
    try {
        linha = 10;
        int32_t campo = dbf::d4field(DBFAtual, cNomeCpo);
        // An unknown field name becomes an eParametro failure; d4field has already recorded the
        // text that falhaMotor shows.
        if (campo == 0) falhaMotor(dbf::eParametro);
        linha = 20;
        int32_t r = dbf::f4assignNVB(campo, vCpo, static_cast<int32_t>(vCpo.size()));
        if (r < 0) falhaMotor(r);
    } catch (const VbError& e) {
        caixaErro(*this, "DBFAtualizar", linha, e.numero(), e.descricao());
    }
}

void clsCodeBase::DBFAtualizar(const std::string& cNomeCpo, const Variant& vCpo) {
    std::string texto;
    try {
        // Only the conversion is guarded here; on failure it is boxed as step 10 and nothing is
        // written.
        texto = vCpo.toString();
    } catch (const VbError& e) {
        caixaErro(*this, "DBFAtualizar", 10, e.numero(), e.descricao());
        return;
    }
    DBFAtualizar(cNomeCpo, texto);
}

void clsCodeBase::dbfExcluir(std::optional<bool> bConfirmar, std::optional<std::string> cMensagem) {
    // Confirmation is asked only when bConfirmar is passed, whatever its value; cMensagem must
    // then be passed too, and any answer but Yes leaves the record.
    if (bConfirmar.has_value()) {
        if (cMensagem.has_value()) {
            if (ui::MsgBox(*cMensagem, ui::vbYesNo + ui::vbQuestion, "EXCLUSÃO") != ui::vbYes)
                return;
        } else {
            ui::MsgBox("dbfExcluir() - Erro Interno - ausência de mensagem", ui::vbInformation,
                       "dbfExcluir()");
            return;
        }
    }
    // Marks the current record deleted; pular then steps over it, and DBFSeek does too unless
    // SetDeletedOff is set.
    dbf::d4delete(DBFAtual);
}

void clsCodeBase::DBFGoBottom() {
    // The flags are copied from the engine after each move so callers can loop on them; unlike
    // pular, a deleted first or last record is not stepped over.
    dbf::d4bottom(DBFAtual);
    DBFEof = dbf::d4eof(DBFAtual) != 0;
    DBFBof = dbf::d4bof(DBFAtual) != 0;
}

void clsCodeBase::DBFGotop() {
    dbf::d4top(DBFAtual);
    DBFEof = dbf::d4eof(DBFAtual) != 0;
    DBFBof = dbf::d4bof(DBFAtual) != 0;
}

void clsCodeBase::DBFIncluir(const Lista& cCampo, const Lista& cValor) {
    // A failed selection (-1) has no table either.
    if (DBFAtual <= 0) {
        caixaCritica(*this, "Não é possível fazer inclusão, não há .dbf selecionado",
                     "DBFIncluir()");
        return;
    }
    if (cCampo.size() != cValor.size()) {
        caixaCritica(*this, "Erro interno - Número de campos difere do número de valores",
                     "DBFIncluir()");
        return;
    }
    // Failures from here on are not caught in this method and reach the caller as VbError. Fields
    // are assigned by name from slot 1, as in the callers' VB arrays.
    int32_t r = dbf::d4appendStartVB(DBFAtual, 0);
    if (r < 0) falhaMotor(r);
    dbf::d4blank(DBFAtual);
    for (size_t i = 1; i < cCampo.size(); ++i) {
        int32_t campo = dbf::d4field(DBFAtual, cCampo[i]);
        r = campo == 0 ? dbf::eParametro
                       : dbf::f4assignNVB(campo, cValor[i], static_cast<int32_t>(cValor[i].size()));
        if (r < 0) {
            // Nothing half-filled may be appended.
            std::string texto = dbf::code4errorText(CBNumero);
            dbf::d4go(DBFAtual, dbf::d4recNo(DBFAtual));
            throw VbError(r, texto);
        }
    }
    r = dbf::d4append(DBFAtual);
    if (r < 0) falhaMotor(r);
    r = dbf::d4unlock(DBFAtual);
    if (r < 0) falhaMotor(r);
}

void clsCodeBase::pular(int32_t n) {
    // Moves n records, then keeps moving the same way while the record is deleted and that end is
    // not reached. With n = 1 from record 4, and 5 and 6 deleted, it lands on 7.
    int32_t r = dbf::d4skip(DBFAtual, n);
    if (r < 0) falhaMotor(r);
    while (dbf::d4deleted(DBFAtual) != 0 &&
           (n > 0 ? dbf::d4eof(DBFAtual) == 0 : dbf::d4bof(DBFAtual) == 0)) {
        r = dbf::d4skip(DBFAtual, n);
        if (r < 0) falhaMotor(r);
    }
    DBFEof = dbf::d4eof(DBFAtual) != 0;
    DBFBof = dbf::d4bof(DBFAtual) != 0;
}

void clsCodeBase::DBFSkip(int32_t nRegs) {
    try {
        pular(nRegs);
    } catch (const VbError& e) {
        caixaErro(*this, "DBFSkip", 10, e.numero(), e.descricao());
        // A walk that cannot go on must end, or the caller's loop never would.
        DBFEof = true;
        DBFBof = true;
    }
}

std::string clsCodeBase::FieldGet(int32_t dbf, const std::string& Nome, bool RemoveEspaco) {
    // Field handles and types are cached by table handle and field name, so the engine lookup
    // happens once per field until Finalizar clears the cache.
    auto& daTabela = campos_[dbf];
    auto achado = daTabela.find(Nome);
    if (achado == daTabela.end()) {
        const int32_t h = dbf::d4field(dbf, Nome);
        // A field the table lacks is looked for (and reported) again next time.
        if (h == 0) return "";
        achado = daTabela.emplace(Nome, CampoAchado{h, dbf::f4type(h)}).first;
    }
    const int32_t campo = achado->second.handle;
    // The type decides the conversion: C and D as text, trimmed on request; L as the engine's
    // text; M whole; N as the Variant text of the double. Other types give empty text.
    switch (achado->second.tipo) {
        case 'C':
        case 'D': {
            std::string s = dbf::f4strVB(campo);
            return RemoveEspaco ? Trim(s) : s;
        }
        case 'L':
            return dbf::f4strVB(campo);
        case 'M': {
            int32_t n = dbf::f4memoLenVB(campo);
            // Memos longer than 32767 bytes are refused with an engine-style box, and empty text
            // is returned.
            if (n > 32767) {
                caixaCritica(*this,
                             std::string("Error #: -910") + kCrLf + "Unexpected Information" +
                                 kCrLf +
                                 "Memo entry too long to return in String function. Try calling "
                                 "'f4memoStrB'." +
                                 kCrLf + "Field Name: " + dbf::f4name(campo),
                             "CodeBasic Error");
                return "";
            }
            return dbf::f4memoStrVB(campo);
        }
        case 'N':
            return Variant(dbf::f4double(campo)).toString();
        default:
            return "";
    }
}

void clsCodeBase::NtxSelect(const std::string& cNomeNtx) {
    // An index belongs to the current table, so one must be selected first. Every failure path
    // clears NTXAtual, except the uninitialised-handle one.
    if (DBFAtual == 0) {
        ui::MsgBox("O índice " + cNomeNtx + " não pode ser selecionado antes do dbf",
                   ui::vbInformation, ".ntx sem .dbf");
        NTXAtual = 0;
        return;
    }
    std::string alvo = Trim(cNomeNtx);
    // Finds the current table's slot in mVarPtrDbfs, then the index slot whose listed name matches
    // after trimming; both are 1-based like the VB arrays.
    for (size_t i = 1; i < mVarPtrDbfs.size(); ++i) {
        if (mVarPtrDbfs[i] != DBFAtual) continue;
        for (size_t j = 1; j <= static_cast<size_t>(std::max<int16_t>(NoMaxNtxs, 0)); ++j) {
            if (i >= dbfNtxs_.size() || j >= dbfNtxs_[i].size()) break;
            if (Trim(dbfNtxs_[i][j]) != alvo) continue;
            int32_t h =
                (i < mVarPtrNtxs.size() && j < mVarPtrNtxs[i].size()) ? mVarPtrNtxs[i][j] : 0;
            if (h == 0) {
                ui::MsgBox("Erro interno - " + cNomeNtx + ".ntx - pointer não inicializado",
                           ui::vbInformation, "ptr de ntx");
                return;
            }
            NTXAtual = h;
            // NTXAtual keeps the handle opened by DBFSelect, but the order is switched by looking
            // the index up again by name through d4tag, which trims and upper-cases it.
            dbf::d4tagSelect(DBFAtual, dbf::d4tag(DBFAtual, cNomeNtx));
            return;
        }
    }
    ui::MsgBox("Ntx não localizado no .dbf atual: " + alvo, ui::vbInformation,
               ".Ntx não encontrado");
    NTXAtual = 0;
}

int32_t clsCodeBase::DBFSeek(const std::string& cChave, const std::string& cCampo) {
    if (DBFAtual <= 0) {
        ui::MsgBox("DBFSeek - não há .dbf definido", ui::vbInformation, "DBFSeek()");
        return 0;
    }
    bool achou = false;
    // A zero result from d4seek counts as a hit, and the field cCampo is then checked. With
    // SetDeletedOff it must equal cChave untrimmed; otherwise records with the same trimmed key
    // are walked forward until one is not deleted.
    if (dbf::d4seek(DBFAtual, cChave) == 0) {
        if (SetDeletedOff) {
            achou = FieldGet(DBFAtual, cCampo) == cChave;
        } else {
            std::string chave = Trim(cChave);
            while (dbf::d4eof(DBFAtual) == 0 && Trim(FieldGet(DBFAtual, cCampo)) == chave) {
                if (dbf::d4deleted(DBFAtual) == 0) {
                    achou = true;
                    break;
                }
                // A failed skip ends the walk as not found.
                if (dbf::d4skip(DBFAtual, 1) < 0) break;
            }
        }
    }
    // Found returns -1 (VB True) with DBFEof false; not found returns 0 with DBFEof true.
    DBFEof = !achou;
    return achou ? -1 : 0;
}

int32_t clsCodeBase::DBFSelect(const std::string& cNomeDbf) {
    // DBFAtual is cleared first, so a failed selection never leaves the previous table current.
    DBFAtual = 0;
    if (CBNumero == 0) {
        ui::MsgBox("Erro em DBFSelect(), CBNumero = 0");
        return 0;
    }
    // Names match ignoring ASCII case only, so 'Clientes' and 'CLIENTES' select the same slot.
    auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    auto iguais = [&](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (minuscula(a[k]) != minuscula(b[k])) return false;
        return true;
    };
    size_t achado = 0;
    for (size_t i = 1; i < dbfNames_.size(); ++i) {
        if (iguais(dbfNames_[i], cNomeDbf)) {
            achado = i;
            break;
        }
    }
    int32_t handle = 0;
    if (achado) {
        // The handle arrays grow to the slot found, so callers need not size them.
        if (mVarPtrDbfs.size() <= achado) mVarPtrDbfs.resize(achado + 1, 0);
        handle = mVarPtrDbfs[achado];
        if (handle == 0) {
            // The path is the slot's folder text followed by the name as the caller wrote it, not
            // as listed.
            std::string caminho = (achado < dbfPaths_.size() ? dbfPaths_[achado] : "") + cNomeDbf;
            handle = dbf::d4open(CBNumero, caminho);
            if (handle == 0)
                caixaCritica(*this, "ERRO - não foi possível abrir " + caminho,
                             "ERRO na abertura de .dbf");
            dbf::code4autoOpen(CBNumero, 0);
            mVarPtrDbfs[achado] = handle;
        }
        if (handle != 0) {
            if (mVarPtrNtxs.size() <= achado) mVarPtrNtxs.resize(achado + 1);
            auto& slots = mVarPtrNtxs[achado];
            // Index slots 1 to NoMaxNtxs that are still 0 and have a listed name are opened at
            // path + name + '.ntx'. A failed open leaves 0 and is tried again on the next
            // selection.
            for (size_t j = 1; j <= static_cast<size_t>(std::max<int16_t>(NoMaxNtxs, 0)); ++j) {
                if (slots.size() <= j) slots.resize(j + 1, 0);
                if (slots[j] != 0) continue;
                std::string nome = (achado < dbfNtxs_.size() && j < dbfNtxs_[achado].size())
                                       ? dbfNtxs_[achado][j]
                                       : std::string();
                if (!Trim(nome).empty())
                    slots[j] = dbf::i4open(handle, dbfPaths_[achado] + nome + ".ntx");
            }
        }
    }
    if (handle == 0) {
        ui::MsgBox("Não localizado: " + cNomeDbf + ".DBF", ui::vbInformation, "DBFSelect()");
        // -1 rather than 0 marks a failed selection, which DBFIncluir and DBFSeek test with <= 0.
        DBFAtual = -1;
        return -1;
    }
    DBFAtual = handle;
    return handle;
}

void clsCodeBase::Finalizar() {
    if (CBNumero == 0) return;
    // The context's tables are written and closed and the context released before every handle is
    // zeroed. The slot arrays keep their sizes.
    dbf::code4flush(CBNumero);
    dbf::code4close(CBNumero);
    dbf::code4initUndo(CBNumero);
    // No handle of the released context may be used again.
    CBNumero = 0;
    cb_ = 0;
    campos_.clear();
    for (auto& h : mVarPtrDbfs) h = 0;
    for (auto& linha : mVarPtrNtxs)
        for (auto& h : linha) h = 0;
    DBFAtual = 0;
    NTXAtual = 0;
}

void clsCodeBase::Inicializar() {
    // cb_ records the context this object created, which the destructor checks.
    CBNumero = dbf::d4init_v();
    cb_ = CBNumero;
    dbf::code4autoOpen(CBNumero, 0);
}

// Returns the engine's updated count; a bad DBFAtual gives the engine's failure code instead.
int32_t clsCodeBase::RecordCount() { return dbf::d4recCountDo(DBFAtual); }

// The current record number, or -1 when DBFAtual is not a table handle.
int32_t clsCodeBase::AbsolutePosition() { return dbf::d4recNo(DBFAtual); }

}  // namespace tecora
