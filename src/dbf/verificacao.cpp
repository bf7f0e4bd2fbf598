/*
 * Checks a directory of dBASE tables and Clipper indexes and reports each problem as text.
 * verificarDiretorio opens each .dbf, asks indicesDaTabela which .ntx files go with it, runs
 * verificarIndice on each of them and reads every memo, then reports the .ntx files that no table
 * claimed. verificarIndice lets the index walk its own structure first and compares the keys and
 * record numbers it collected with the table only when that walk finds nothing. jsonTexto is a
 * separate helper that quotes text for JSON output.
 */
#include "dbf/verificacao.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/io.h"
#include "platform/vb.h"

namespace tecora::dbf {

namespace {

// Keeps names whose last four characters equal `extensao` ignoring case, so `extensao` is passed
// lower case with its dot; names of four characters or fewer are skipped. The result is sorted so
// reports come in a stable order.
std::vector<std::string> arquivosCom(const std::string& dir, const std::string& extensao) {
    std::vector<std::string> v;
    for (auto& n : io::nomesNoDiretorio(dir))
        if (n.size() > 4 && minusculasAscii(n.substr(n.size() - 4)) == extensao) v.push_back(n);
    std::sort(v.begin(), v.end());
    return v;
}

// Drops the last four characters; it is only given names that arquivosCom returned.
std::string semExtensao(const std::string& n) { return n.substr(0, n.size() - 4); }

std::string comBarra(const std::string& dir) {
    // An empty directory means the current one.
    if (dir.empty()) return "./";
    return AcrescentaBarra(dir);
}

// Words of an expression that name a field.
bool expressaoServe(const std::string& texto, const Tabela& t) {
    // True when the text compiles against this table's fields into an expression that can be
    // evaluated.
    auto e = Expressao::compilar(texto, t.campos());
    return e.avaliavel();
}

std::string textoNtx(const std::string& caminho) {
    // Reads the 278-byte header, where the key expression is NUL-terminated text at offset 22 of
    // at most 256 bytes. A file that cannot be opened or is shorter than that gives an empty
    // string.
    char h[278] = {};
    try {
        io::Arquivo f = io::Arquivo::abrir(caminho, io::Modo::Leitura);
        if (f.ler(0, h, sizeof h) < sizeof h) return {};
    } catch (const io::ErroIo&) {
        return {};
    }
    return std::string(h + 22, strnlen(h + 22, 256));
}

}  // namespace

std::string jsonTexto(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                r += "\\\"";
                break;
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    r += b;
                } else {
                    r += static_cast<char>(c);
                }
        }
    }
    return r + "\"";
}

std::vector<std::string> indicesDaTabela(const std::string& dirIn, const Tabela& tabela) {
    std::string dir = comBarra(dirIn);
    std::vector<std::string> r;
    auto tabelas = arquivosCom(dir, ".dbf");
    for (const auto& n : arquivosCom(dir, ".ntx")) {
        // Names are compared lower-cased, so CLIENTE.NTX belongs to cliente.dbf.
        std::string base = minusculasAscii(semExtensao(n));
        bool temTabela = std::any_of(tabelas.begin(), tabelas.end(), [&](const std::string& t) {
            return minusculasAscii(semExtensao(t)) == base;
        });
        if (base == minusculasAscii(tabela.nome())) {
            r.push_back(dir + n);
        } else if (!temTabela && expressaoServe(textoNtx(dir + n), tabela)) {
            r.push_back(dir + n);
        }
    }
    return r;
}

std::vector<std::string> verificarIndice(Tabela& t, Indice& ix) {
    std::vector<std::string> problemas;
    std::vector<uint32_t> recnos;
    std::vector<std::string> chaves;
    ix.verificar(problemas, recnos, chaves);
    // When the walk finds structural problems, only those are returned and the collected lists are
    // not compared with the table.
    if (!problemas.empty()) return problemas;
    const std::string& nome = ix.caminho();
    // Re-read from the header, so records appended by another writer since opening are counted.
    uint32_t cont = t.contagemAtualizada();
    if (recnos.size() != cont)
        problemas.push_back(nome + ": " + std::to_string(recnos.size()) + " chaves para " +
                            std::to_string(cont) + " registros");
    // Indexed by record number from 1 to cont; slot 0 is unused.
    std::vector<uint8_t> visto(cont + 1, 0);
    const Expressao& e = ix.expressao();
    if (!e.avaliavel()) problemas.push_back(nome + ": " + e.erro());
    std::string reg(t.tamanhoRegistro(), ' ');
    // The loop ends once 50 problems are listed.
    for (size_t i = 0; i < recnos.size() && problemas.size() < 50; ++i) {
        uint32_t r = recnos[i];
        // std::string compares chars as unsigned, which is the index's byte order.
        if (i > 0 && chaves[i - 1] > chaves[i])
            problemas.push_back(nome + ": chave fora de ordem na posição " + std::to_string(i + 1));
        if (r < 1 || r > cont) {
            problemas.push_back(nome + ": registro inexistente " + std::to_string(r));
            continue;
        }
        // The post-increment lets the first sighting pass while marking the slot; a second
        // sighting is reported.
        if (visto[r]++) {
            problemas.push_back(nome + ": registro " + std::to_string(r) +
                                " aparece mais de uma vez");
            continue;
        }
        // Without a usable expression only order, range and duplicates are checked; its error was
        // listed once above.
        if (!e.avaliavel()) continue;
        try {
            t.lerRegistro(r, reg.data());
            std::string k = e.avaliar(reg.data(), ix.tamanhoChave(), ix.decimaisChave());
            if (k != chaves[i])
                problemas.push_back(nome + ": a chave do registro " + std::to_string(r) +
                                    " não confere com a expressão");
        } catch (const std::exception& x) {
            problemas.push_back(nome + ": registro " + std::to_string(r) + ": " + x.what());
        }
    }
    // Unindexed records are looked for only when the counts agree; a mismatch is already reported.
    for (uint32_t r = 1; r <= cont && problemas.size() < 50; ++r)
        if (!visto[r] && recnos.size() == cont)
            problemas.push_back(nome + ": registro " + std::to_string(r) + " fora do índice");
    return problemas;
}

std::vector<std::string> verificarDiretorio(const std::string& dirIn, int paginaPadrao) {
    std::string dir = comBarra(dirIn);
    std::vector<std::string> problemas;
    Configuracao cfg;
    cfg.paginaPadrao = paginaPadrao;
    std::vector<std::string> usados;
    for (const auto& n : arquivosCom(dir, ".dbf")) {
        std::unique_ptr<Tabela> t;
        try {
            // A table that fails to open is reported, and its indexes then fall to the orphan
            // check at the end.
            t = Tabela::abrir(dir + n, cfg);
        } catch (const std::exception& x) {
            problemas.push_back(x.what());
            continue;
        }
        for (const auto& c : indicesDaTabela(dir, *t)) {
            usados.push_back(c);
            try {
                Indice* ix = t->abrirIndice(c);
                for (auto& p : verificarIndice(*t, *ix)) problemas.push_back(p);
            } catch (const std::exception& x) {
                problemas.push_back(x.what());
            }
        }
        // Every memo must be readable.
        for (size_t c = 0; c < t->campos().size(); ++c) {
            if (t->campos()[c].tipo != 'M') continue;
            try {
                // topo and pular return 0 while on a record; the first memo that fails stops this
                // field's walk.
                for (int r = t->topo(); r == 0; r = t->pular(1)) t->memo(c);
            } catch (const std::exception& x) {
                problemas.push_back(x.what());
            }
        }
    }
    for (const auto& n : arquivosCom(dir, ".ntx")) {
        // Compared by the full path built from `dir`, the form indicesDaTabela returns.
        if (std::find(usados.begin(), usados.end(), dir + n) == usados.end())
            problemas.push_back(dir + n + ": índice sem tabela correspondente");
    }
    return problemas;
}

}  // namespace tecora::dbf
