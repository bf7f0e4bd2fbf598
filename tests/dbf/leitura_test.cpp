// The reader against files it did not write: the independent customs tables and the small
// byte-built fixtures; and bad files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "dbf/apoio.h"
#include "dbf/codebase.h"
#include "dbf/tabela.h"
#include "dbf/verificacao.h"
#include "platform/codepage.h"

using namespace tecora;
using namespace tecora::dbf;
using namespace tecora::dbftest;

namespace {

// Flat JSON object of one expected.jsonl line: strings, numbers and booleans as text.
std::map<std::string, std::string> linhaJson(const std::string& s) {
    std::map<std::string, std::string> m;
    size_t i = 0;
    // Reads a quoted string with s[i] on its opening quote, resolving escapes, and leaves i just
    // past the closing quote; the line must close every string it opens.
    auto texto = [&]() {
        std::string r;
        ++i;  // opening quote
        while (s[i] != '"') {
            if (s[i] == '\\') {
                ++i;
                char c = s[i];
                if (c == 'u') {
                    unsigned v = std::stoul(s.substr(i + 1, 4), nullptr, 16);
                    // i is left on the last hex digit, and the ++i at the bottom of the loop steps
                    // past it.
                    i += 4;
                    if (v < 0x80) {
                        r += static_cast<char>(v);
                    } else if (v < 0x800) {
                        r += static_cast<char>(0xC0 | (v >> 6));
                        r += static_cast<char>(0x80 | (v & 0x3F));
                    } else {
                        r += static_cast<char>(0xE0 | (v >> 12));
                        r += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                        r += static_cast<char>(0x80 | (v & 0x3F));
                    }
                } else {
                    // Only n, t and r are translated; any other escaped character, such as a quote
                    // or a backslash, stands for itself.
                    r += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                }
            } else {
                r += s[i];
            }
            ++i;
        }
        ++i;
        return r;
    };
    // Each member starts at a quote, so braces, commas and spaces between members are skipped
    // until the next key.
    while (i < s.size()) {
        if (s[i] != '"') {
            ++i;
            continue;
        }
        std::string k = texto();
        while (s[i] == ':' || s[i] == ' ') ++i;
        std::string v;
        if (s[i] == '"') {
            v = texto();
        } else {
            while (i < s.size() && s[i] != ',' && s[i] != '}') v += s[i++];
        }
        // If a key repeats, its last value wins.
        m[k] = v;
    }
    return m;
}

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "ção" is five bytes but three
// characters.
size_t caracteres(const std::string& utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Each line names a table, a record number and its deleted flag. Every other key is either a field
// whose text must match, or NAME_length giving a memo's length in characters.
TEST(IndependentCustoms, EveryRecordReadsAsExpected) {
    std::string dir = dirFixtures() + "independent-customs/";
    std::map<std::string, std::unique_ptr<Tabela>> tabelas;
    std::ifstream f(dir + "expected.jsonl");
    std::string linha;
    size_t linhas = 0;
    while (std::getline(f, linha)) {
        auto m = linhaJson(linha);
        // Each table is opened the first time a line names it and kept open for the lines that
        // follow.
        auto& t = tabelas[m.at("table")];
        if (!t) t = Tabela::abrir(dir + m.at("table"), Configuracao{});
        uint32_t rec = static_cast<uint32_t>(std::stoul(m.at("recno")));
        ASSERT_EQ(t->ir(rec), 0);
        EXPECT_EQ(t->apagado(), m.at("deleted") == "true") << linha;
        for (const auto& [k, v] : m) {
            if (k == "table" || k == "recno" || k == "deleted") continue;
            // The seven-character suffix "_length" is cut off to get the memo field's name. The
            // memo is decoded from the table's code page first, so its length is counted in
            // characters, not bytes.
            if (k.size() > 7 && k.substr(k.size() - 7) == "_length") {
                int c = t->indiceCampo(k.substr(0, k.size() - 7));
                ASSERT_GE(c, 0) << k;
                std::string memo =
                    codepage::paraUtf8(t->memo(static_cast<size_t>(c)), t->codigoPagina());
                EXPECT_EQ(caracteres(memo), std::stoul(v)) << linha;
                continue;
            }
            int c = t->indiceCampo(k);
            ASSERT_GE(c, 0) << k;
            // The field text is compared with no trimming, so any padding must appear in the
            // expected value as well.
            EXPECT_EQ(t->texto(static_cast<size_t>(c)), v) << linha;
        }
        ++linhas;
    }
    // There is one line for each record: 3000 for RIREGI, 2500 for RIPAIS and 700 for the
    // remaining table, matching the counts checked next.
    EXPECT_EQ(linhas, 3000u + 2500u + 700u);
    for (auto& [nome, t] : tabelas)
        EXPECT_EQ(t->contagem(), nome == "RIREGI" ? 3000u : nome == "RIPAIS" ? 2500u : 700u);
}

// Walks each index: every record once, in key order, each key its expression; then every key
// found by an exact seek on the first record of its run.
TEST(IndependentCustoms, IndexesWalkAndSeek) {
    std::string dir = dirFixtures() + "independent-customs/";
    for (const char* nome : {"RIREGI", "RIPAIS", "RIIMPO"}) {
        auto t = Tabela::abrir(dir + nome, Configuracao{});
        Indice* ix = t->abrirIndice(dir + nome + ".NTX");
        EXPECT_TRUE(verificarIndice(*t, *ix).empty()) << nome;

        std::vector<std::pair<std::string, uint32_t>> ordem;
        // The forward walk collects each raw key with its record number.
        for (bool ok = ix->primeiro(); ok; ok = ix->proximo())
            ordem.emplace_back(std::string(ix->chave()), ix->recno());
        ASSERT_EQ(ordem.size(), t->contagem()) << nome;
        std::vector<std::pair<std::string, uint32_t>> esperado = ordem;
        std::sort(esperado.begin(), esperado.end());  // key order, equal keys by record number
        EXPECT_EQ(ordem, esperado) << nome;

        // The same walk backwards.
        size_t i = ordem.size();
        // i counts down from the end, so a longer backward walk trips ASSERT_GT, and a shorter one
        // leaves i above zero.
        for (bool ok = ix->ultimo(); ok; ok = ix->anterior()) {
            ASSERT_GT(i, 0u);
            --i;
            ASSERT_EQ(ix->recno(), ordem[i].second) << nome;
        }
        EXPECT_EQ(i, 0u);

        t->selecionarOrdem(ix);
        size_t buscas = 0;
        for (size_t j = 0; j < ordem.size(); ++j) {
            // Only the first record of each run of equal keys is sought, because an exact seek
            // lands on the first record of its run.
            if (j > 0 && ordem[j].first == ordem[j - 1].first) continue;
            // Raw index keys are in the table's code page, while buscar takes UTF-8, so each key
            // is decoded before the seek.
            ASSERT_EQ(t->buscar(codepage::paraUtf8(ordem[j].first, t->codigoPagina())), 0)
                << ordem[j].first;
            EXPECT_EQ(t->recno(), ordem[j].second) << nome << " " << ordem[j].first;
            ++buscas;
        }
        // This guards against an index whose keys are nearly all equal, where the seek loop would
        // prove little.
        EXPECT_GT(buscas, 10u);
    }
    EXPECT_TRUE(verificarDiretorio(dir).empty());
}

TEST(ByteBuiltFixtures, CheckPassesOnTheDirectory) {
    auto p = verificarDiretorio(dirFixtures() + "dbf");
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);
}

// The table has 151 records but 150 distinct codes, 0000 to 0149, because record 151 repeats code
// 0042, as the next test shows.
TEST(ByteBuiltFixtures, TwoLevelIndexWithReversedItemSlots) {
    auto t = Tabela::abrir(dirFixtures() + "dbf/DOISNIV", Configuracao{});
    Indice* ix = t->abrirIndice(dirFixtures() + "dbf/DOISNIV.NTX");
    t->selecionarOrdem(ix);
    std::vector<std::string> codigos;
    // topo and pular return 0 while positioned on a record, and the loop stops at the first
    // nonzero result.
    for (int r = t->topo(); r == 0; r = t->pular(1)) codigos.push_back(t->texto(0));
    ASSERT_EQ(codigos.size(), 151u);
    EXPECT_TRUE(std::is_sorted(codigos.begin(), codigos.end()));
    EXPECT_EQ(codigos.front(), "0000");
    EXPECT_EQ(codigos.back(), "0149");
    // Backwards from the end reaches the first key.
    ASSERT_EQ(t->fundo(), 0);
    size_t n = 1;
    while (t->pular(-1) == 0) ++n;
    EXPECT_TRUE(t->bof());
    EXPECT_EQ(n, 151u);
}

// Equal keys are ordered by record number, so the seek for 0042 lands on deleted record 66 before
// live record 151. Neither buscar nor pular skips deleted records.
TEST(ByteBuiltFixtures, DeletedRecordSharesItsKeyWithALiveOne) {
    auto t = Tabela::abrir(dirFixtures() + "dbf/DOISNIV", Configuracao{});
    t->selecionarOrdem(t->abrirIndice(dirFixtures() + "dbf/doisniv.ntx"));
    ASSERT_EQ(t->buscar("0042"), 0);
    EXPECT_EQ(t->recno(), 66u);
    EXPECT_TRUE(t->apagado());
    ASSERT_EQ(t->pular(1), 0);
    EXPECT_EQ(t->recno(), 151u);
    EXPECT_FALSE(t->apagado());
    EXPECT_EQ(t->texto(1), "VIVO                ");
}

TEST(ByteBuiltFixtures, NumericAndDateKeys) {
    struct Caso {
        const char* indice;
        std::string chave;
        int resultado;
        uint32_t rec;
    };
    // A result of 0 is an exact hit, 2 a miss left on the next greater key, and 3 a miss past the
    // last key, which sets eof. A rec of 0 skips the record check.
    const Caso casos[] = {
        {"NDVALOR", "   59.50", 0, 50},  // (50 * 7919) % 10000 / 100
        {"NDVALOR", "    0.00", 2, 0},   // no zero value: positioned after
        {"NDDATA", "20200114", 0, 1},    // 2020-01-01 + 13 days
        {"NDDATA", "        ", 0, 50},   // the blank date sorts first
        {"NDDATA", "2020", 0, 0},        // a partial key finds the first of its run
        {"NDDATA", "99999999", 3, 0},
    };
    auto t = Tabela::abrir(dirFixtures() + "dbf/NUMDATA", Configuracao{});
    t->abrirIndice(dirFixtures() + "dbf/NDVALOR.NTX");
    t->abrirIndice(dirFixtures() + "dbf/NDDATA.NTX");
    for (const auto& c : casos) {
        // The active order is switched to the index whose name equals the case's bare uppercase
        // name.
        for (const auto& ix : t->indices())
            if (ix->nome() == c.indice) t->selecionarOrdem(ix.get());
        EXPECT_EQ(t->buscar(c.chave), c.resultado) << c.indice << " " << c.chave;
        if (c.rec) {
            EXPECT_EQ(t->recno(), c.rec) << c.indice << " " << c.chave;
        }
        if (c.resultado == 3) {
            EXPECT_TRUE(t->eof());
        }
    }
    // The record is read directly by number, whatever order is selected.
    ASSERT_EQ(t->ir(50), 0);
    EXPECT_DOUBLE_EQ(t->numero(1), 59.5);
}

// texto returns the field decoded to UTF-8 from the table's code page, with its padding kept.
TEST(ByteBuiltFixtures, TextDecodedFromTheTablesCodePage) {
    auto t = Tabela::abrir(dirFixtures() + "dbf/DOISNIV", Configuracao{});
    ASSERT_EQ(t->ir(1), 0);
    EXPECT_EQ(t->texto(1), "josé 1              ");
    ASSERT_EQ(t->ir(6), 0);
    EXPECT_EQ(t->texto(1), "AÇÃO 6              ");  // stored as 41 80 C7 4F in code page 850
    auto w = Tabela::abrir(dirFixtures() + "dbf/c1252", Configuracao{});
    EXPECT_EQ(w->codigoPagina(), 1252);
    ASSERT_EQ(w->ir(1), 0);
    EXPECT_EQ(w->texto(0), "MÃE €     ");
    // A table without a language driver follows the configured default.
    Configuracao latin;
    latin.paginaPadrao = codepage::Latin1;
    auto l = Tabela::abrir(dirFixtures() + "dbf/DOISNIV", latin);
    ASSERT_EQ(l->ir(6), 0);
    // Under Latin-1 the same bytes 41 80 C7 4F decode as A, U+0080, Ç, O instead of AÇÃO.
    EXPECT_EQ(l->texto(1), "A\u0080ÇO 6              ");
}

// Lowercase names must still find the table and index files, and the tag lookup by name ignores
// case too.
TEST(ByteBuiltFixtures, FileNamesFoundWithoutRegardToCase) {
    int32_t cb = d4init_v();
    int32_t t = d4open(cb, dirFixtures() + "dbf/numdata");
    ASSERT_NE(t, 0);
    EXPECT_NE(i4open(t, dirFixtures() + "dbf/ndvalor.ntx"), 0);
    EXPECT_NE(d4tag(t, "ndvalor"), 0);
    code4initUndo(cb);
}

// ---- bad files ----

struct Estrago {
    // Each case has a label, the file of DOISNIV it spoils, an in-memory byte edit, and a
    // substring expected in the first error message.
    const char* nome;
    const char* arquivo;  // which file of DOISNIV is spoiled
    std::function<void(std::string&)> mudar;
    const char* motivo;
};

// Writes v little-endian at pos: 0x01020304 becomes bytes 04 03 02 01.
void u32em(std::string& s, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[pos + i] = static_cast<char>(v >> (8 * i));
}

TEST(BadFiles, ClearErrorNamingTheFileAndNothingWritten) {
    const Estrago casos[] = {
        {"cabeçalho curto", "DOISNIV.DBF", [](std::string& s) { s.resize(20); }, "cabeçalho"},
        {"registro com tamanho errado", "DOISNIV.DBF", [](std::string& s) { s[10] = 30; },
         "tamanho de registro"},
        {"descritores além do cabeçalho", "DOISNIV.DBF",
         [](std::string& s) {
             // In the dBASE header, bytes 8 and 9 hold the header length. Setting it to 70 leaves
             // the field descriptors running past the declared header.
             s[8] = 70;
             s[9] = 0;
         },
         "descritor"},
        {"registros além do fim", "DOISNIV.DBF", [](std::string& s) { s.resize(s.size() - 100); },
         "menor que o número de registros"},
        {"versão desconhecida", "DOISNIV.DBF", [](std::string& s) { s[0] = 0x30; }, "dBASE III"},
        {"página fora do arquivo", "DOISNIV.NTX",
         [](std::string& s) {
             // root's first child pointer
             uint32_t raiz = static_cast<uint8_t>(s[4]) | static_cast<uint8_t>(s[5]) << 8;
             // The root page offset comes from header bytes 4 and 5, and the first item's offset
             // from bytes 2 and 3 of the root page. The item's first four bytes are its child
             // pointer.
             size_t item = static_cast<uint8_t>(s[raiz + 2]) | static_cast<uint8_t>(s[raiz + 3])
                                                                   << 8;
             // The child pointer now names offset 512000, which the reader must report as outside
             // the file.
             u32em(s, raiz + item, 1024 * 500);
         },
         "fora do arquivo"},
        {"ciclo no índice", "DOISNIV.NTX",
         [](std::string& s) {
             uint32_t raiz = static_cast<uint8_t>(s[4]) | static_cast<uint8_t>(s[5]) << 8;
             size_t item = static_cast<uint8_t>(s[raiz + 2]) | static_cast<uint8_t>(s[raiz + 3])
                                                                   << 8;
             // Pointing the child back at the root makes the descent revisit the root, which must
             // be reported as a cycle.
             u32em(s, raiz + item, raiz);
         },
         "ciclo"},
        {"raiz fora do arquivo", "DOISNIV.NTX", [](std::string& s) { u32em(s, 4, 1024 * 900); },
         "raiz"},
        {"índice truncado", "DOISNIV.NTX", [](std::string& s) { s.resize(600); }, "cabeçalho"},
    };
    for (const auto& c : casos) {
        std::string dir = copiaFixture("dbf");
        std::string alvo = dir + c.arquivo;
        std::string dados = lerArquivo(alvo);
        c.mudar(dados);
        gravarArquivo(alvo, dados);
        // The snapshots are taken after the spoiling, so the comparisons below show that the
        // engine itself wrote nothing.
        std::string antesDbf = lerArquivo(dir + "DOISNIV.DBF");
        std::string antesNtx = lerArquivo(dir + "DOISNIV.NTX");

        std::vector<std::string> erros;
        // definirRelator installs a collector for error messages and returns the previous
        // reporter, which is restored once the case ends.
        Relator anterior = definirRelator([&](const std::string& t) { erros.push_back(t); });
        int32_t cb = d4init_v();
        int32_t t = d4open(cb, dir + "DOISNIV");
        // A spoiled file may already fail to open; then only the collected error and the unchanged
        // bytes are checked.
        if (t != 0) {
            int32_t ix = i4open(t, dir + "DOISNIV.NTX");
            if (ix != 0) {
                d4tagSelect(t, ix);
                // With a damaged index, moving to the top must fail with a negative code.
                EXPECT_LT(d4top(t), 0) << c.nome;
                // A key change must not reach either file.
                d4go(t, 3);
                f4assignNVB(d4field(t, "CODIGO"), "9999", 4);
                // The flush must fail too, and the byte comparisons below confirm that neither
                // file was touched.
                EXPECT_LT(d4flush(t), 0) << c.nome;
            }
        }
        code4initUndo(cb);
        definirRelator(anterior);
        ASSERT_FALSE(erros.empty()) << c.nome;
        EXPECT_NE(erros.front().find(c.motivo), std::string::npos)
            << c.nome << ": " << erros.front();
        EXPECT_NE(erros.front().find(c.arquivo), std::string::npos)
            << c.nome << ": " << erros.front();
        EXPECT_TRUE(lerArquivo(dir + "DOISNIV.DBF") == antesDbf) << c.nome;
        EXPECT_TRUE(lerArquivo(dir + "DOISNIV.NTX") == antesNtx) << c.nome;
        // The whole-directory check must also report the damage.
        EXPECT_FALSE(verificarDiretorio(dir).empty()) << c.nome;
    }
}

TEST(BadFiles, TableOpenedTwiceAndMissingIndex) {
    std::string dir = copiaFixture("dbf");
    std::vector<std::string> erros;
    Relator anterior = definirRelator([&](const std::string& t) { erros.push_back(t); });
    int32_t cb = d4init_v();
    int32_t t = d4open(cb, dir + "DOISNIV");
    ASSERT_NE(t, 0);
    // A second open of the same table in one code base fails even with a different case, and the
    // message names the uppercase file.
    EXPECT_EQ(d4open(cb, dir + "doisniv"), 0);
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_NE(erros[0].find("já aberta"), std::string::npos);
    EXPECT_NE(erros[0].find("DOISNIV.DBF"), std::string::npos);
    EXPECT_EQ(i4open(t, dir + "FALTA.NTX"), 0);
    ASSERT_EQ(erros.size(), 2u);
    EXPECT_NE(erros[1].find("FALTA.NTX"), std::string::npos);
    // A missing table leaves the code base's error text naming the file with a lowercase .dbf
    // extension.
    EXPECT_EQ(d4open(cb, dir + "NADA"), 0);
    EXPECT_NE(code4errorText(cb).find("NADA.dbf"), std::string::npos);
    code4initUndo(cb);
    definirRelator(anterior);
}

TEST(BadFiles, UnsupportedKeyExpressionReadsButRefusesKeyWrites) {
    std::string dir = copiaFixture("dbf");
    std::string ntx = lerArquivo(dir + "DNNOME.NTX");
    const char expr[] = "LOWER(NOME)+CODIGO";
    // In this index layout the key expression sits in 256 zero-filled bytes at offset 22. It is
    // replaced here with an expression the engine cannot evaluate.
    std::fill(ntx.begin() + 22, ntx.begin() + 22 + 256, '\0');
    std::copy(expr, expr + sizeof expr - 1, ntx.begin() + 22);
    gravarArquivo(dir + "DNNOME.NTX", ntx);
    std::string antes = lerArquivo(dir + "DOISNIV.DBF");

    auto t = Tabela::abrir(dir + "DOISNIV", Configuracao{});
    Indice* ix = t->abrirIndice(dir + "DNNOME.NTX");
    t->selecionarOrdem(ix);
    // Reading in index order still works, since the walk uses the stored keys and never evaluates
    // the expression.
    EXPECT_EQ(t->topo(), 0);
    ASSERT_EQ(t->ir(7), 0);
    try {
        // Field 1 feeds that index's key, so the assignment is refused at once with eExpressao,
        // naming the function and the index file.
        t->atribuir(1, "OUTRO");
        FAIL() << "a key field of an unsupported expression was changed";
    } catch (const ErroDbf& e) {
        EXPECT_EQ(e.codigo(), eExpressao);
        EXPECT_NE(std::string(e.what()).find("LOWER"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("DNNOME.NTX"), std::string::npos);
    }
    t->atribuir(2, "F");  // a field outside the key is fine
    t->gravar();
    std::string depois = lerArquivo(dir + "DOISNIV.DBF");
    // Only the update date and the one flag changed.
    ASSERT_EQ(depois.size(), antes.size());
    size_t diferentes = 0;
    for (size_t i = 0; i < antes.size(); ++i) diferentes += antes[i] != depois[i];
    // At most four bytes change: the single flag byte plus the header's three update-date bytes.
    EXPECT_GE(diferentes, 1u);
    EXPECT_LE(diferentes, 4u);
    // An append needs every key: refused before anything is written.
    t->iniciarInclusao();
    t->limpar();
    // incluir must compute a key for every open index, so it throws before writing, and the
    // unchanged file size shows nothing was appended.
    EXPECT_THROW(t->incluir(), ErroDbf);
    EXPECT_EQ(lerArquivo(dir + "DOISNIV.DBF").size(), depois.size());
}

}  // namespace
