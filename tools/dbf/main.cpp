// tecora-dbf: shows the customs tables as the program sees them.
#include <charconv>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dbf/tabela.h"
#include "dbf/verificacao.h"
#include "platform/ambiente.h"
#include "platform/codepage.h"

using namespace tecora::dbf;

namespace {

// Printed to standard output with status 0 for --help or -h, and to standard error with status 2
// when no command matches.
const char* kUso =
    "uso: tecora-dbf COMANDO ...\n"
    "  info DIR/TABELA                      campos, registros, código de página, índices\n"
    "  dump DIR/TABELA [--index NOME] [--deleted]\n"
    "                                       registros como linhas JSON (texto em UTF-8)\n"
    "  seek DIR/TABELA INDICE CHAVE         registro da chave (saída 1 se não achar)\n"
    "  check DIR                            confere todas as tabelas e índices do diretório\n"
    "  --help                               esta ajuda\n"
    "opções: --codepage N  código de página das tabelas sem driver de idioma (padrão 850)\n";

// Set by --codepage and read by every table opened through abre and by check.
int paginaPadrao = 850;

std::string dirDe(const std::string& caminho) {
    std::string dir, nome;
    separaCaminho(caminho, dir, nome);
    return dir;
}

// Each call opens the table afresh with a default configuration whose only change is the fallback
// code page.
std::unique_ptr<Tabela> abre(const std::string& caminho) {
    Configuracao cfg;
    cfg.paginaPadrao = paginaPadrao;
    return Tabela::abrir(caminho, cfg);
}

// The index name is joined to the table's folder and gets ".ntx" unless it already ends in ".ntx"
// or ".NTX": "CLIENTE" becomes "CLIENTE.ntx", while "CLIENTE.NTX" stays as given.
Indice* abreIndice(Tabela& t, const std::string& dir, const std::string& nome) {
    std::string n = nome;
    if (n.size() < 4 || (n.substr(n.size() - 4) != ".ntx" && n.substr(n.size() - 4) != ".NTX"))
        n += ".ntx";
    return t.abrirIndice(dir + n);
}

// Builds one JSON object for the current record: recno and deleted first, then every field under
// its own name.
std::string linha(Tabela& t) {
    std::string s = "{\"recno\": " + std::to_string(t.recno()) +
                    ", \"deleted\": " + (t.apagado() ? "true" : "false");
    for (size_t c = 0; c < t.campos().size(); ++c) {
        const CampoInfo& f = t.campos()[c];
        s += ", " + jsonTexto(f.nome) + ": ";
        // Numeric fields drop their leading blanks; an all-blank field becomes null. What remains
        // goes out bare only if from_chars reads it to its end as a double, so "   12.50" gives
        // 12.50 while "  1,5" gives the quoted "1,5".
        if (f.tipo == 'N') {
            std::string bruto(t.registro() + f.deslocamento, static_cast<size_t>(f.largura));
            size_t b = bruto.find_first_not_of(' ');
            if (b == std::string::npos) {
                s += "null";
            } else {
                std::string v = bruto.substr(b);
                double d;
                auto r = std::from_chars(v.data(), v.data() + v.size(), d);
                s += (r.ec == std::errc() && r.ptr == v.data() + v.size()) ? v : jsonTexto(v);
            }
        } else if (f.tipo == 'M') {
            // Memo text is converted from the table's code page to UTF-8 here, while other fields
            // take texto as it returns.
            s += jsonTexto(tecora::codepage::paraUtf8(t.memo(c), t.codigoPagina()));
        } else {
            s += jsonTexto(t.texto(c));
        }
    }
    return s + "}";
}

int info(const std::string& caminho) {
    auto t = abre(caminho);
    std::cout << "tabela: " << t->caminho() << "\n";
    std::cout << "registros: " << t->contagem() << "\n";
    char data[16];
    std::snprintf(data, sizeof data, "%04d-%02d-%02d", t->ano(), t->mes(), t->dia());
    std::cout << "última atualização: " << data << "\n";
    std::cout << "código de página: " << t->codigoPagina() << " (driver " << int(t->driver())
              << ")\n";
    std::cout << "campos:\n";
    for (const auto& c : t->campos())
        std::cout << "  " << c.nome << " " << c.tipo << " " << c.largura << " " << c.decimais
                  << "\n";
    std::cout << "índices:\n";
    // An index that fails to open is reported on its own ERRO line and the listing goes on with
    // the next one.
    for (const auto& n : indicesDaTabela(dirDe(t->caminho()), *t)) {
        try {
            Indice* ix = t->abrirIndice(n);
            std::cout << "  " << ix->nome() << ": " << ix->expressao().texto() << " (chave "
                      << ix->tamanhoChave() << ")"
                      << (ix->expressao().avaliavel() ? "" : " [expressão não suportada]") << "\n";
        } catch (const std::exception& x) {
            std::cout << "  " << n << ": ERRO " << x.what() << "\n";
        }
    }
    return 0;
}

int dump(const std::string& caminho, const std::string& indice, bool apagados) {
    auto t = abre(caminho);
    if (!indice.empty()) t->selecionarOrdem(abreIndice(*t, dirDe(t->caminho()), indice));
    // topo and pular return 0 while positioned on a record, so the walk ends at the first non-zero
    // result. With an index selected, the walk follows that index's order.
    for (int r = t->topo(); r == 0; r = t->pular(1)) {
        // Deleted records are read but skipped unless --deleted was given.
        if (t->apagado() && !apagados) continue;
        std::cout << linha(*t) << "\n";
    }
    return 0;
}

int seek(const std::string& caminho, const std::string& indice, const std::string& chave) {
    auto t = abre(caminho);
    t->selecionarOrdem(abreIndice(*t, dirDe(t->caminho()), indice));
    // A non-zero result from buscar means the key was not found; the status is then 1 and nothing
    // goes to standard output.
    if (t->buscar(chave) != 0) {
        std::cerr << "chave não encontrada: " << chave << "\n";
        return 1;
    }
    std::cout << linha(*t) << "\n";
    return 0;
}

int check(const std::string& dir) {
    auto problemas = verificarDiretorio(dir, paginaPadrao);
    for (const auto& p : problemas) std::cout << "PROBLEMA: " << p << "\n";
    if (problemas.empty()) std::cout << "ok\n";
    // Status 1 when any problem was found, 0 when the folder printed "ok".
    return problemas.empty() ? 0 : 1;
}

}  // namespace

int main(int argc0, char** argv0) {
    // UTF-8 arguments on every system (Windows passes argv in its ANSI code page).
    std::vector<std::string> argv = tecora::ArgumentosPrograma(argc0, argv0);
    const int argc = static_cast<int>(argv.size());
    std::vector<std::string> a;
    std::string indice;
    bool apagados = false;
    // Options may stand anywhere on the line. --index and --codepage take the next word, but as
    // the last word they fall through and are collected as a plain argument.
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--help" || s == "-h") {
            std::cout << kUso;
            return 0;
        } else if (s == "--index" && i + 1 < argc) {
            indice = argv[++i];
        } else if (s == "--deleted") {
            apagados = true;
        } else if (s == "--codepage" && i + 1 < argc) {
            paginaPadrao = std::atoi(argv[++i].c_str());
        } else {
            a.push_back(s);
        }
    }
    try {
        // The command is chosen by its word and the exact argument count. An exception from any
        // command gives status 2, and so does a line that matches none of them.
        if (a.size() == 2 && a[0] == "info") return info(a[1]);
        if (a.size() == 2 && a[0] == "dump") return dump(a[1], indice, apagados);
        if (a.size() == 4 && a[0] == "seek") return seek(a[1], a[2], a[3]);
        if (a.size() == 2 && a[0] == "check") return check(a[1]);
    } catch (const std::exception& x) {
        std::cerr << "tecora-dbf: " << x.what() << "\n";
        return 2;
    }
    std::cerr << kUso;
    return 2;
}
