/*
 * Implements the engine's C-style calls over Tabela and Indice objects. Contexts, tables, indexes
 * and fields reach callers only as int32 handles kept in one process-wide registry. A context owns
 * its tables and each handle entry points into them, so releasing a table first erases every entry
 * that refers to it. A failing call records its code and text in the context through falha and
 * hands the text to the reporter. It then returns the code or a neutral value such as 0, nullptr
 * or empty text.
 */
#include "dbf/codebase.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/vb.h"

namespace tecora::dbf {

namespace {

// One engine context: settings for opening tables, the autoOpen flag, the last failure stored by
// falha, and ownership of its open tables.
struct Contexto {
    Configuracao cfg;
    int32_t autoOpen = 1;
    int32_t erro = 0;
    std::string textoErro;
    std::vector<std::unique_ptr<Tabela>> tabelas;
    std::vector<int32_t> handles;  // everything handed out under this context
};

enum class Tipo { Contexto, Tabela, Indice, Campo };

// What a handle stands for: its kind and owning context, raw pointers into a table and index owned
// by that context, and, for fields, the 0-based field position.
struct Entrada {
    Entrada(Tipo t, int32_t c) : tipo(t), ctx(c) {}
    Tipo tipo;
    int32_t ctx;
    Tabela* tabela = nullptr;
    Indice* indice = nullptr;
    size_t campo = 0;
    // Also filled by f4memoLenVB.
    std::string memo;  // f4memoPtr's buffer
};

struct Registro {
    int32_t proximo = 0x1000;
    std::unordered_map<int32_t, Entrada> entradas;
    std::unordered_map<int32_t, std::unique_ptr<Contexto>> contextos;
    // Field handles by table, at the field's place (0: none handed out yet).
    std::unordered_map<const Tabela*, std::vector<int32_t>> campos;
    // Each table's own handle, so soltaTabela can erase it without a search.
    std::unordered_map<const Tabela*, int32_t> handleTabela;
};

// Function-local statics give one registry and one reporter for the process, built on first use.
Registro& reg() {
    static Registro r;
    return r;
}

Relator& relator() {
    static Relator r = [](const std::string& t) { std::cerr << "dbf: " << t << "\n"; };
    return r;
}

int32_t novoHandle(Entrada e) {
    Registro& r = reg();
    // h is the value before the increment and so always positive; the counter goes back to the
    // start value instead of ever reaching 0 or below, and open calls use 0 for failure.
    int32_t h = r.proximo++;
    if (r.proximo <= 0) r.proximo = 0x1000;
    r.entradas.emplace(h, std::move(e));
    return h;
}

// A handle of the wrong kind counts as unknown, so a field handle passed as a table fails like any
// bad number.
Entrada* entrada(int32_t h, Tipo t) {
    auto it = reg().entradas.find(h);
    if (it == reg().entradas.end() || it->second.tipo != t) return nullptr;
    return &it->second;
}

Contexto* contexto(int32_t h) {
    auto it = reg().contextos.find(h);
    return it == reg().contextos.end() ? nullptr : it->second.get();
}

// Stores the failure in the context when ctx names one (0 never does), reports the text unless the
// reporter is empty, and returns the code so callers can return it directly.
int32_t falha(int32_t ctx, int codigo, const std::string& texto) {
    if (Contexto* c = contexto(ctx)) {
        c->erro = codigo;
        c->textoErro = texto;
    }
    if (relator()) relator()(texto);
    return codigo;
}

// Runs `f` for a table handle, turning engine failures into the error code.
template <class F>
int32_t comTabela(int32_t dbf, F f) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    if (!e) return falha(0, eParametro, "handle de tabela inválido: " + std::to_string(dbf));
    try {
        // Engine errors keep their own code; any other exception becomes eParametro with the table
        // path added.
        return f(*e->tabela, e->ctx);
    } catch (const ErroDbf& x) {
        return falha(e->ctx, x.codigo(), x.what());
    } catch (const std::exception& x) {
        return falha(e->ctx, eParametro, std::string(x.what()) + ": " + e->tabela->caminho());
    }
}

template <class F>
auto comCampo(int32_t campo, F f,
              decltype(f(std::declval<Tabela&>(), size_t{}, std::declval<Entrada&>())) padrao) {
    Entrada* e = entrada(campo, Tipo::Campo);
    if (!e) {
        falha(0, eParametro, "handle de campo inválido: " + std::to_string(campo));
        return padrao;
    }
    try {
        return f(*e->tabela, e->campo, *e);
    } catch (const ErroDbf& x) {
        falha(e->ctx, x.codigo(), x.what());
    } catch (const std::exception& x) {
        falha(e->ctx, eParametro, std::string(x.what()) + ": " + e->tabela->caminho());
    }
    return padrao;
}

void soltaTabela(Contexto& c, Tabela* t) {
    Registro& r = reg();
    // Field handles go first, then the table's own handle, then any entry still pointing at the
    // table, such as its indexes; only then is the table destroyed, so no entry keeps a dangling
    // pointer.
    for (int32_t h : r.campos[t])
        if (h) r.entradas.erase(h);
    r.campos.erase(t);
    auto ht = r.handleTabela.find(t);
    if (ht != r.handleTabela.end()) {
        r.entradas.erase(ht->second);
        r.handleTabela.erase(ht);
    }
    for (auto it = r.entradas.begin(); it != r.entradas.end();) {
        if (it->second.tabela == t)
            it = r.entradas.erase(it);
        else
            ++it;
    }
    c.tabelas.erase(std::remove_if(c.tabelas.begin(), c.tabelas.end(),
                                   [t](const std::unique_ptr<Tabela>& p) { return p.get() == t; }),
                    c.tabelas.end());
}

}  // namespace

Relator definirRelator(Relator r) {
    // Swaps the reporter and returns the previous one so it can be restored; an empty Relator
    // silences reporting.
    Relator antes = relator();
    relator() = std::move(r);
    return antes;
}

int32_t d4init_v() {
    // The context's entry names itself as its context, so falha with this handle finds it.
    int32_t h = novoHandle(Entrada(Tipo::Contexto, 0));
    reg().entradas.at(h).ctx = h;
    reg().contextos.emplace(h, std::make_unique<Contexto>());
    return h;
}

int32_t code4autoOpen(int32_t cb, int32_t valor) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    int32_t antes = c->autoOpen;
    c->autoOpen = valor;
    return antes;
}

int32_t code4lockAttempts(int32_t cb, int32_t tentativas) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    int32_t antes = c->cfg.tentativasBloqueio;
    // A negative count would mean "wait for ever" in the original library; never hang.
    c->cfg.tentativasBloqueio = std::max(1, tentativas);
    return antes;
}

int32_t code4codePage(int32_t cb, int32_t pagina) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    // An unsupported page is refused and the current one kept.
    if (!codepage::suportada(pagina))
        return falha(cb, eParametro, "código de página não suportado: " + std::to_string(pagina));
    c->cfg.paginaPadrao = pagina;
    return 0;
}

int32_t code4errorCode(int32_t cb) {
    Contexto* c = contexto(cb);
    return c ? c->erro : eParametro;
}

std::string code4errorText(int32_t cb) {
    Contexto* c = contexto(cb);
    return c ? c->textoErro : std::string("contexto inválido");
}

int32_t code4flush(int32_t cb) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    int32_t r = 0;
    // One failing table does not stop the others; the result is the last failure's code, or 0.
    for (auto& t : c->tabelas) {
        try {
            t->gravar();
        } catch (const ErroDbf& x) {
            r = falha(cb, x.codigo(), x.what());
        }
    }
    return r;
}

int32_t code4close(int32_t cb) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    int32_t r = code4flush(cb);
    while (!c->tabelas.empty()) soltaTabela(*c, c->tabelas.back().get());
    return r;
}

int32_t code4initUndo(int32_t cb) {
    Contexto* c = contexto(cb);
    if (!c) return falha(0, eParametro, "contexto inválido");
    // After closing, the context and its entry are erased; from then on code4errorText answers
    // 'contexto inválido' for this handle.
    int32_t r = code4close(cb);
    reg().contextos.erase(cb);
    reg().entradas.erase(cb);
    return r;
}

int32_t d4open(int32_t cb, const std::string& caminho) {
    Contexto* c = contexto(cb);
    if (!c) {
        falha(0, eParametro, "contexto inválido ao abrir " + caminho);
        return 0;
    }
    try {
        // The table is opened first and compared by identidade with each open one. A second
        // opening of the same table is discarded with t, and 0 is returned with eDuplicado
        // recorded.
        auto t = Tabela::abrir(caminho, c->cfg);
        for (auto& o : c->tabelas) {
            if (o->identidade() == t->identidade()) {
                falha(cb, eDuplicado, "tabela já aberta: " + t->caminho());
                return 0;
            }
        }
        Tabela* p = t.get();
        c->tabelas.push_back(std::move(t));
        Entrada e(Tipo::Tabela, cb);
        e.tabela = p;
        int32_t h = novoHandle(std::move(e));
        reg().handleTabela[p] = h;
        return h;
    } catch (const ErroDbf& x) {
        falha(cb, x.codigo(), x.what());
    } catch (const std::exception& x) {
        falha(cb, eAbrir, std::string(x.what()) + ": " + caminho);
    }
    return 0;
}

int32_t d4close(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    if (!e) return falha(0, eParametro, "handle de tabela inválido");
    Contexto* c = contexto(e->ctx);
    Tabela* t = e->tabela;
    int32_t r = 0;
    // The table is released even when writing fails; the write's code is returned.
    try {
        t->gravar();
    } catch (const ErroDbf& x) {
        r = falha(e->ctx, x.codigo(), x.what());
    }
    if (c) soltaTabela(*c, t);
    return r;
}

int32_t i4open(int32_t dbf, const std::string& caminhoNtx) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    if (!e) {
        falha(0, eParametro, "handle de tabela inválido ao abrir " + caminhoNtx);
        return 0;
    }
    // An empty path gives 0 without recording a failure.
    if (caminhoNtx.empty()) return 0;
    try {
        // The index handle shares the table's context and is released with the table in
        // soltaTabela.
        Indice* ix = e->tabela->abrirIndice(caminhoNtx);
        Entrada n(Tipo::Indice, e->ctx);
        n.tabela = e->tabela;
        n.indice = ix;
        return novoHandle(std::move(n));
    } catch (const ErroDbf& x) {
        falha(e->ctx, x.codigo(), x.what());
    } catch (const std::exception& x) {
        falha(e->ctx, eAbrir, std::string(x.what()) + ": " + caminhoNtx);
    }
    return 0;
}

int32_t d4tag(int32_t dbf, const std::string& nome) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    if (!e) return 0;
    // The name is trimmed and upper-cased before scanning every entry: ' cli ' is looked for as
    // 'CLI'.
    std::string n = Trim(nome);
    for (auto& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (auto& [h, en] : reg().entradas) {
        if (en.tipo == Tipo::Indice && en.tabela == e->tabela && en.indice->nome() == n) return h;
    }
    falha(e->ctx, eParametro, "índice " + nome + " não está aberto em " + e->tabela->caminho());
    return 0;
}

int32_t d4tagSelect(int32_t dbf, int32_t tag) {
    return comTabela(dbf, [&](Tabela& t, int32_t ctx) -> int32_t {
        // Tag 0 returns the table to its natural order; any other tag must be an index of this
        // same table.
        if (tag == 0) {
            t.selecionarOrdem(nullptr);
            return 0;
        }
        Entrada* i = entrada(tag, Tipo::Indice);
        if (!i || i->tabela != &t) return falha(ctx, eParametro, "índice de outra tabela");
        // Pending changes are written before the order changes.
        t.gravar();
        t.selecionarOrdem(i->indice);
        return 0;
    });
}

int32_t d4seek(int32_t dbf, const std::string& chave) {
    return comTabela(dbf, [&](Tabela& t, int32_t) -> int32_t { return t.buscar(chave); });
}
int32_t d4top(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t { return t.topo(); });
}
int32_t d4bottom(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t { return t.fundo(); });
}
int32_t d4skip(int32_t dbf, int32_t n) {
    return comTabela(dbf, [n](Tabela& t, int32_t) -> int32_t { return t.pular(n); });
}
int32_t d4go(int32_t dbf, int32_t rec) {
    return comTabela(dbf, [rec](Tabela& t, int32_t) -> int32_t {
        // Negative record numbers are passed as 0.
        return t.ir(rec < 0 ? 0 : static_cast<uint32_t>(rec));
    });
}
int32_t d4eof(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    // A bad handle reads as both at end and at beginning, so loops on these flags stop.
    return e ? (e->tabela->eof() ? 1 : 0) : 1;
}
int32_t d4bof(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    return e ? (e->tabela->bof() ? 1 : 0) : 1;
}
int32_t d4deleted(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    // Past the end no record is reported deleted.
    return e && !e->tabela->eof() && e->tabela->apagado() ? 1 : 0;
}
int32_t d4recNo(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    return e ? static_cast<int32_t>(e->tabela->recno()) : -1;
}
int32_t d4recCountDo(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        return static_cast<int32_t>(t.contagemAtualizada());
    });
}
int32_t d4numFields(int32_t dbf) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    return e ? static_cast<int32_t>(e->tabela->campos().size()) : -1;
}

int32_t d4fieldJ(int32_t dbf, int32_t j) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    // j is 1-based; positions outside 1 to the field count, or a bad table, give 0.
    if (!e || j < 1 || static_cast<size_t>(j) > e->tabela->campos().size()) return 0;
    auto& handles = reg().campos[e->tabela];
    const size_t i = static_cast<size_t>(j - 1);
    // Each field's handle is made once and reused, so a field keeps one handle until its table is
    // released.
    if (handles.size() < e->tabela->campos().size()) handles.resize(e->tabela->campos().size());
    if (handles[i]) return handles[i];
    Entrada c(Tipo::Campo, e->ctx);
    c.tabela = e->tabela;
    c.campo = i;
    handles[i] = novoHandle(std::move(c));
    return handles[i];
}

int32_t d4field(int32_t dbf, const std::string& nome) {
    Entrada* e = entrada(dbf, Tipo::Tabela);
    if (!e) {
        falha(0, eParametro, "handle de tabela inválido ao procurar o campo " + nome);
        return 0;
    }
    int i = e->tabela->indiceCampo(nome);
    // A name the table lacks is recorded as eParametro with the table path; a found 0-based
    // position i becomes j = i + 1.
    if (i < 0) {
        falha(e->ctx, eParametro, "campo " + nome + " não existe em " + e->tabela->caminho());
        return 0;
    }
    return d4fieldJ(dbf, i + 1);
}

// The second argument is ignored.
int32_t d4appendStartVB(int32_t dbf, int32_t) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.iniciarInclusao();
        return 0;
    });
}
int32_t d4blank(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.limpar();
        return 0;
    });
}
int32_t d4append(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.incluir();
        return 0;
    });
}
int32_t d4delete(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.apagar();
        return 0;
    });
}
int32_t d4lock(int32_t dbf, int32_t rec) {
    return comTabela(dbf, [rec](Tabela& t, int32_t) -> int32_t {
        // Records start at 1; a record that cannot be locked gives r4locked rather than an error.
        if (rec < 1) throw ErroDbf(eParametro, "número de registro inválido para bloqueio");
        return t.bloquear(static_cast<uint32_t>(rec)) ? 0 : r4locked;
    });
}
int32_t d4unlock(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.desbloquear();
        return 0;
    });
}
int32_t d4flush(int32_t dbf) {
    return comTabela(dbf, [](Tabela& t, int32_t) -> int32_t {
        t.gravar();
        return 0;
    });
}

int32_t f4type(int32_t campo) {
    return comCampo(
        campo, [](Tabela& t, size_t i, Entrada&) -> int32_t { return t.campos()[i].tipo; }, 0);
}
int32_t f4len_v(int32_t campo) {
    return comCampo(
        campo, [](Tabela& t, size_t i, Entrada&) -> int32_t { return t.campos()[i].largura; }, 0);
}
int32_t f4decimals(int32_t campo) {
    return comCampo(
        campo, [](Tabela& t, size_t i, Entrada&) -> int32_t { return t.campos()[i].decimais; }, 0);
}
const char* f4ptr(int32_t campo) {
    return comCampo(
        campo,
        [](Tabela& t, size_t i, Entrada&) -> const char* {
            // Points into the table's current record buffer at the field's offset, not into a
            // copy.
            return t.registro() + t.campos()[i].deslocamento;
        },
        static_cast<const char*>(nullptr));
}
double f4double(int32_t campo) {
    return comCampo(
        campo, [](Tabela& t, size_t i, Entrada&) -> double { return t.numero(i); }, 0.0);
}
int32_t f4memoLenVB(int32_t campo) {
    return comCampo(
        campo,
        [](Tabela& t, size_t i, Entrada& e) -> int32_t {
            // The memo is kept in the entry too; lengths beyond INT32_MAX are reported as
            // INT32_MAX.
            e.memo = t.memo(i);
            return static_cast<int32_t>(std::min<size_t>(e.memo.size(), INT32_MAX));
        },
        0);
}
const char* f4memoPtr(int32_t campo) {
    return comCampo(
        campo,
        [](Tabela& t, size_t i, Entrada& e) -> const char* {
            e.memo = t.memo(i);
            // The pointer stays valid until the next memo read through this field handle, or the
            // handle's release.
            return e.memo.c_str();
        },
        static_cast<const char*>(nullptr));
}
std::string f4strVB(int32_t campo) {
    return comCampo(
        campo, [](Tabela& t, size_t i, Entrada&) -> std::string { return t.texto(i); },
        std::string());
}
std::string f4memoStrVB(int32_t campo) {
    return comCampo(
        campo,
        [](Tabela& t, size_t i, Entrada&) -> std::string {
            // Converted to UTF-8 from the table's code page, so the length may differ from
            // f4memoLenVB's raw count.
            return codepage::paraUtf8(t.memo(i), t.codigoPagina());
        },
        std::string());
}
const char* f4name(int32_t campo) {
    return comCampo(
        campo,
        [](Tabela& t, size_t i, Entrada&) -> const char* { return t.campos()[i].nome.c_str(); },
        static_cast<const char*>(nullptr));
}
int32_t f4assignNVB(int32_t campo, const std::string& texto, int32_t tamanho) {
    Entrada* e = entrada(campo, Tipo::Campo);
    if (!e) return falha(0, eParametro, "handle de campo inválido: " + std::to_string(campo));
    try {
        // A negative size assigns nothing, and a size past the text is cut to it: size 10 with
        // 'abc' assigns 'abc', size 2 assigns 'ab'.
        size_t n = tamanho < 0 ? 0 : std::min<size_t>(static_cast<size_t>(tamanho), texto.size());
        e->tabela->atribuir(e->campo, std::string_view(texto).substr(0, n));
        return 0;
    } catch (const ErroDbf& x) {
        return falha(e->ctx, x.codigo(), x.what());
    } catch (const std::exception& x) {
        return falha(e->ctx, eParametro, std::string(x.what()) + ": " + e->tabela->caminho());
    }
}

void u4memCpy(char* destino, const char* origem, int32_t tamanho) {
    // Null pointers or a size of 0 or less copy nothing.
    if (destino && origem && tamanho > 0)
        std::memcpy(destino, origem, static_cast<size_t>(tamanho));
}

int32_t u4ncpy(char* destino, const char* origem, int32_t tamanho) {
    if (!destino || !origem || tamanho <= 0) return 0;
    // At most tamanho - 1 bytes are copied, and the result always ends in a null byte: tamanho 4
    // with 'abcdef' gives 'abc' and returns 3.
    size_t n = strnlen(origem, static_cast<size_t>(tamanho - 1));
    std::memcpy(destino, origem, n);
    destino[n] = '\0';
    return static_cast<int32_t>(n);
}

Tabela* tabelaDe(int32_t dbf) {
    // A handle of another kind gives nullptr, as in indiceDe.
    Entrada* e = entrada(dbf, Tipo::Tabela);
    return e ? e->tabela : nullptr;
}

Indice* indiceDe(int32_t ndx) {
    Entrada* e = entrada(ndx, Tipo::Indice);
    return e ? e->indice : nullptr;
}

}  // namespace tecora::dbf
