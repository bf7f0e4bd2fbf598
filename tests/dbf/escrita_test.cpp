// Writes: index maintenance against a model, writes through the work area followed by the
// check, record locks between processes, and I/O faults leaving the files consistent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "dbf/apoio.h"
#include "dbf/clsCodeBase.h"
#include "dbf/codebase.h"
#include "dbf/criacao.h"
#include "dbf/tabela.h"
#include "dbf/verificacao.h"
#include "platform/io.h"
#include "platform/ui.h"

using namespace tecora;
using namespace tecora::dbf;
using namespace tecora::dbftest;

namespace {

std::vector<std::pair<std::string, uint32_t>> percorre(Indice& ix) {
    std::vector<std::pair<std::string, uint32_t>> v;
    for (bool ok = ix.primeiro(); ok; ok = ix.proximo())
        v.emplace_back(std::string(ix.chave()), ix.recno());
    return v;
}

// Random key changes, appends and deletes on the three-level customs index, checked against a
// model after every batch, then a wave of key moves that empties whole pages (merges).
TEST(IndexMaintenance, MatchesAModelThroughSplitsAndMerges) {
    std::string dir = copiaFixture("independent-customs");
    auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
    Indice* ix = t->abrirIndice(dir + "RIREGI.NTX");
    std::multiset<std::pair<std::string, uint32_t>> modelo;
    for (auto& k : percorre(*ix)) modelo.insert(k);
    std::map<uint32_t, std::string> chaveDe;
    for (auto& [k, r] : modelo) chaveDe[r] = k;

    std::mt19937 rng(12345);
    auto chaveAleatoria = [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%02u/%06u", static_cast<unsigned>(rng() % 30),
                      static_cast<unsigned>(rng() % 500));
        std::string k = b;
        k.resize(12, ' ');
        return k;
    };
    for (int lote = 0; lote < 6; ++lote) {
        for (int i = 0; i < 150; ++i) {
            int op = static_cast<int>(rng() % 10);
            if (op < 6) {
                uint32_t r = 1 + rng() % t->contagem();
                std::string k = chaveAleatoria();
                ASSERT_EQ(t->ir(r), 0);
                t->atribuir(0, k);
                t->gravar();
                modelo.erase(modelo.find({chaveDe[r], r}));
                modelo.insert({k, r});
                chaveDe[r] = k;
            } else if (op < 8) {
                std::string k = chaveAleatoria();
                t->iniciarInclusao();
                t->limpar();
                t->atribuir(0, k);
                t->incluir();
                uint32_t r = t->recno();
                ASSERT_EQ(r, t->contagem());
                modelo.insert({k, r});
                chaveDe[r] = k;
            } else {
                ASSERT_EQ(t->ir(1 + rng() % t->contagem()), 0);
                t->apagar();
                t->gravar();
            }
        }
        auto walk = percorre(*ix);
        ASSERT_EQ(walk.size(), modelo.size());
        auto ordenado = walk;
        std::sort(ordenado.begin(), ordenado.end());
        auto porChave = [](auto& a, auto& b) { return a.first < b.first; };
        ASSERT_TRUE(std::is_sorted(walk.begin(), walk.end(), porChave));
        std::multiset<std::pair<std::string, uint32_t>> visto(walk.begin(), walk.end());
        ASSERT_EQ(visto, modelo);
    }
    // Move the low half of the keys to the end: many pages lose every key.
    std::vector<uint32_t> baixos;
    for (auto& [k, r] : modelo)
        if (k < "15") baixos.push_back(r);
    for (uint32_t r : baixos) {
        ASSERT_EQ(t->ir(r), 0);
        t->atribuir(0, "ZZ/" + std::to_string(r));
        t->gravar();
    }
    auto p = verificarIndice(*t, *ix);
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);
    t.reset();
    p = verificarDiretorio(dir);
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);
}

clsCodeBase::Lista vb(std::initializer_list<std::string> v) {
    clsCodeBase::Lista l{""};
    l.insert(l.end(), v);
    return l;
}

// The jobs' writes through the work area: flags, keys, appends, deletes. Returns the number of
// the record whose key moved.
int32_t escreverComoOsJobs(const std::string& dir) {
    clsCodeBase cb;
    carregarArea(cb, dir);
    cb.Inicializar();
    code4lockAttempts(cb.CBNumero, 5);

    EXPECT_GT(cb.DBFSelect("riregi"), 0);
    cb.NtxSelect("RIREGI");
    EXPECT_EQ(cb.DBFSeek("25/000875   ", "REGISTRO"), -1);
    int32_t rec = cb.AbsolutePosition();
    EXPECT_EQ(d4lock(cb.DBFAtual, rec), 0);
    cb.DBFAtualizar("RRRFLA", "S");
    cb.DBFAtualizar("REGISTRO", "26/000001");
    EXPECT_EQ(d4unlock(cb.DBFAtual), 0);
    cb.DBFIncluir(vb({"REGISTRO", "RRRFLA", "FOB_REAL"}), vb({"26/000002", "N", "1234.5"}));
    EXPECT_EQ(cb.DBFSeek("25/000463", "REGISTRO"), -1);
    cb.dbfExcluir();

    EXPECT_GT(cb.DBFSelect("RIIMPO"), 0);
    cb.NtxSelect("RIIMPO");
    EXPECT_EQ(cb.DBFSeek("007919", "CODIGO"), -1);
    cb.DBFAtualizar("CodChave", Variant(int32_t{4321}));
    cb.DBFAtualizar("Atualiza", Variant(false));
    cb.DBFAtualizar("CODIGO", "999999");
    cb.Commitall();
    cb.Finalizar();
    return rec;
}

// What escreverComoOsJobs wrote reads back, and the whole-file check passes.
void conferirEscritas(const std::string& dir, int32_t rec) {
    auto p = verificarDiretorio(dir);
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);

    auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
    t->selecionarOrdem(t->abrirIndice(dir + "RIREGI.NTX"));
    ASSERT_EQ(t->buscar("26/000001"), 0);
    EXPECT_EQ(t->recno(), static_cast<uint32_t>(rec));
    EXPECT_EQ(t->texto(static_cast<size_t>(t->indiceCampo("RRRFLA"))), "S");
    ASSERT_EQ(t->buscar("26/000002"), 0);
    EXPECT_EQ(t->recno(), 3001u);
    EXPECT_DOUBLE_EQ(t->numero(static_cast<size_t>(t->indiceCampo("FOB_REAL"))), 1234.5);
    EXPECT_EQ(
        std::string(t->registro() +
                        t->campos()[static_cast<size_t>(t->indiceCampo("FOB_REAL"))].deslocamento,
                    15),
        "        1234.50");
    ASSERT_EQ(t->buscar("25/000463"), 0);
    EXPECT_TRUE(t->apagado());

    auto i = Tabela::abrir(dir + "RIIMPO", Configuracao{});
    ASSERT_EQ(i->ir(2), 0);
    EXPECT_EQ(i->texto(0), "999999");
    EXPECT_EQ(i->texto(2), "F");
    EXPECT_DOUBLE_EQ(i->numero(1), 4321);
}

TEST(WorkAreaWrites, FlagsKeysAppendsDeletesThenCheckPasses) {
    ui::ScriptedGuard ui;
    std::string dir = copiaFixture("independent-customs");
    int32_t rec = escreverComoOsJobs(dir);
    EXPECT_TRUE(ui->caixas.empty()) << ui->caixas[0].texto;
    conferirEscritas(dir, rec);
}

// With writes kept in memory the same writes read back, through new handles as well, and pass
// the check, while every file on disk keeps its bytes; once off, the files read as before.
TEST(WorkAreaWrites, KeptInMemoryTheyReadBackAndTheFilesStayAsTheyWere) {
    ui::ScriptedGuard ui;
    std::string dir = copiaFixture("independent-customs");
    std::map<std::string, std::string> antes;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        antes[e.path().string()] = lerArquivo(e.path().string());

    io::reterEscritas(true);
    int32_t rec = escreverComoOsJobs(dir);
    EXPECT_TRUE(ui->caixas.empty()) << ui->caixas[0].texto;
    conferirEscritas(dir, rec);
    // Locks are still taken on the real files: another process sees the record locked.
    {
        clsCodeBase cb;
        carregarArea(cb, dir);
        cb.Inicializar();
        ASSERT_GT(cb.DBFSelect("RIREGI"), 0);
        ASSERT_EQ(d4lock(cb.DBFAtual, rec), 0);
        pid_t filho = ::fork();
        if (filho == 0) {
            auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
            ::_exit(t->bloquear(static_cast<uint32_t>(rec)) ? 1 : 0);
        }
        int st = 0;
        ::waitpid(filho, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        d4unlock(cb.DBFAtual);
        cb.Finalizar();
    }
    io::reterEscritas(false);

    std::map<std::string, std::string> depois;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        depois[e.path().string()] = lerArquivo(e.path().string());
    EXPECT_TRUE(antes == depois);
    auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
    t->selecionarOrdem(t->abrirIndice(dir + "RIREGI.NTX"));
    EXPECT_NE(t->buscar("26/000001"), 0);
    ASSERT_EQ(t->buscar("25/000875"), 0);
    EXPECT_EQ(t->recno(), static_cast<uint32_t>(rec));
    EXPECT_EQ(t->contagem(), 3000u);
}

TEST(WorkAreaWrites, ValueThatDoesNotFitIsRefusedWithTheErrorBox) {
    ui::ScriptedGuard ui;
    std::string dir = copiaFixture("independent-customs");
    std::string antes = lerArquivo(dir + "RIIMPO.DBF");
    clsCodeBase cb;
    carregarArea(cb, dir);
    cb.Inicializar();
    ASSERT_GT(cb.DBFSelect("RIIMPO"), 0);
    cb.DBFGotop();
    cb.DBFAtualizar("CODCHAVE", "12345678");  // N(6)
    cb.DBFAtualizar("NOME1", "€uro");         // not in code page 850
    cb.Finalizar();
    ASSERT_EQ(ui->caixas.size(), 2u);
    for (const auto& c : ui->caixas) {
        EXPECT_EQ(c.texto.rfind("Ocorreu o erro -110\r\n - ", 0), 0u) << c.texto;
        EXPECT_NE(c.texto.find("\r\nem Mirabe.clsCodeBase.DBFAtualizar na linha 20"),
                  std::string::npos);
    }
    EXPECT_TRUE(lerArquivo(dir + "RIIMPO.DBF") == antes);
}

// Two processes contend for one record lock: the second gives up after its attempts.
TEST(RecordLocks, HeldByAnotherProcessFailsAfterTheAttempts) {
    std::string dir = copiaFixture("dbf");
    int32_t cb = d4init_v();
    int32_t t = d4open(cb, dir + "NUMDATA");
    ASSERT_NE(t, 0);
    ASSERT_EQ(d4lock(t, 5), 0);

    auto filho = [&](int32_t rec) {
        pid_t pid = fork();
        if (pid == 0) {
            int32_t c = d4init_v();
            code4lockAttempts(c, 3);
            int32_t o = d4open(c, dir + "NUMDATA");
            int r = o == 0 ? 99 : d4lock(o, rec);
            _exit(r == r4locked ? 1 : r == 0 ? 0 : 2);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(filho(5), 1);  // refused after 3 attempts
    EXPECT_EQ(filho(6), 0);  // another record is free
    // Closing a second descriptor of the same file in this process keeps our lock.
    int32_t cb2 = d4init_v();
    int32_t t2 = d4open(cb2, dir + "NUMDATA");
    ASSERT_NE(t2, 0);
    code4initUndo(cb2);
    EXPECT_EQ(filho(5), 1);
    ASSERT_EQ(d4unlock(t), 0);
    EXPECT_EQ(filho(5), 0);
    code4initUndo(cb);
}

// DOISNIV of `dir` ordered by its code, with its name index kept too: a handle of one station.
std::unique_ptr<Tabela> abrirDoisNiveis(const std::string& dir) {
    auto t = Tabela::abrir(dir + "DOISNIV", Configuracao{});
    t->selecionarOrdem(t->abrirIndice(dir + "DOISNIV.NTX"));
    t->abrirIndice(dir + "DNNOME.NTX");
    return t;
}

// A record lock reads what another writer saved before it: the locked record itself and, once
// that writer changed an index, the keys it added. What this handle wrote reads back at once.
TEST(RecordLocks, ALockSeesWhatAnotherWriterSavedBeforeIt) {
    std::string dir = copiaFixture("dbf");
    auto abrir = [&] { return abrirDoisNiveis(dir); };
    auto nome = [](Tabela& t) { return std::string(Aparado(t.texto(1))); };
    auto nosso = abrir();
    // Everything read once, so that it is all in this handle's cache.
    ASSERT_EQ(nosso->topo(), 0);
    while (!nosso->eof()) nosso->pular(1);

    {
        auto outro = abrir();
        ASSERT_EQ(outro->ir(10), 0);
        outro->atribuir(1, "DO OUTRO");
        outro->gravar();
    }
    ASSERT_EQ(nosso->ir(10), 0);
    ASSERT_TRUE(nosso->bloquear(10));
    EXPECT_EQ(nome(*nosso), "DO OUTRO");
    nosso->desbloquear();

    {
        auto outro = abrir();
        outro->iniciarInclusao();
        outro->atribuir(0, "0998");
        outro->atribuir(1, "NOVO DO OUTRO");
        outro->incluir();
    }
    ASSERT_EQ(nosso->ir(11), 0);
    ASSERT_TRUE(nosso->bloquear(11));
    nosso->desbloquear();
    ASSERT_EQ(nosso->buscar("0998"), 0);
    EXPECT_EQ(nome(*nosso), "NOVO DO OUTRO");

    ASSERT_EQ(nosso->ir(12), 0);
    ASSERT_TRUE(nosso->bloquear(12));
    nosso->atribuir(1, "NOSSO");
    nosso->desbloquear();
    ASSERT_EQ(nosso->ir(13), 0);
    ASSERT_EQ(nosso->ir(12), 0);
    EXPECT_EQ(nome(*nosso), "NOSSO");
    auto novo = abrir();
    ASSERT_EQ(novo->ir(12), 0);
    EXPECT_EQ(nome(*novo), "NOSSO");
    EXPECT_TRUE(verificarDiretorio(dir).empty());
}

// A record changed in place while another writer appends: the header keeps the other writer's
// count, so its record stays in the table.
TEST(RecordLocks, AnUpdateKeepsARecordAnotherWriterAppendedAfterTheLock) {
    std::string dir = copiaFixture("dbf");
    auto abrir = [&] { return abrirDoisNiveis(dir); };
    auto nosso = abrir();
    const uint32_t antes = nosso->contagemAtualizada();
    ASSERT_EQ(nosso->ir(10), 0);
    ASSERT_TRUE(nosso->bloquear(10));
    {
        auto outro = abrir();
        outro->iniciarInclusao();
        outro->atribuir(0, "0998");
        outro->atribuir(1, "NOVO DO OUTRO");
        outro->incluir();
    }
    nosso->atribuir(1, "NOSSO");
    nosso->desbloquear();

    auto depois = abrir();
    EXPECT_EQ(depois->contagemAtualizada(), antes + 1);
    ASSERT_EQ(depois->buscar("0998"), 0);
    EXPECT_EQ(std::string(Aparado(depois->texto(1))), "NOVO DO OUTRO");
    ASSERT_EQ(depois->ir(10), 0);
    EXPECT_EQ(std::string(Aparado(depois->texto(1))), "NOSSO");
    for (auto& m : verificarDiretorio(dir)) ADD_FAILURE() << m;
}

// A key change on a table with two indexes, with the Nth read or write failing, the Nth write
// torn, or the process stopping after N writes: afterwards every file reads, and the record is
// the old one or the new one with its keys. N runs up from 1 until a run ends without the fault
// landing, so every read and write of the change was hit once.
TEST(IoFaults, FilesStayConsistent) {
    enum Tipo { Leitura, Falha, Curta, Parada };
    for (Tipo tipo : {Leitura, Falha, Curta, Parada}) {
        bool coberto = false;
        for (int n = 1; n <= 500 && !coberto; ++n) {
            std::string dir = copiaFixture("dbf");
            bool falhou = false;
            {
                auto t = Tabela::abrir(dir + "DOISNIV", Configuracao{});
                t->abrirIndice(dir + "DOISNIV.NTX");
                t->abrirIndice(dir + "DNNOME.NTX");
                ASSERT_EQ(t->ir(10), 0);
                io::Falhas f;
                if (tipo == Leitura) f.leituraFalha = n;
                if (tipo == Falha) f.escritaFalha = n;
                if (tipo == Curta) f.escritaCurta = n;
                if (tipo == Parada) f.pararAposEscritas = n - 1;
                io::definirFalhas(f);
                try {
                    t->atribuir(0, "0999");
                    t->atribuir(1, "NOVO NOME");
                    t->gravar();
                } catch (const ErroDbf&) {
                    falhou = true;
                }
                int64_t contadas =
                    tipo == Leitura ? io::leiturasContadas() : io::escritasContadas();
                io::limparFalhas();
                coberto = !falhou && contadas < n;
            }
            auto t = Tabela::abrir(dir + "DOISNIV", Configuracao{});
            ASSERT_EQ(t->ir(10), 0);
            std::string codigo = t->texto(0);
            EXPECT_TRUE(codigo == "0070" || codigo == "0999") << codigo;
            auto p = verificarDiretorio(dir);
            if (tipo == Parada) {
                for (const auto& x : p) {
                    EXPECT_NE(x.find("registro 10 "), std::string::npos) << n << ": " << x;
                }
            } else {
                EXPECT_TRUE(p.empty()) << tipo << " " << n << ": " << p[0];
                if (falhou) {
                    EXPECT_EQ(codigo, "0070") << tipo << " " << n;
                }
            }
            if (!falhou) {
                EXPECT_EQ(codigo, "0999");
            }
        }
        EXPECT_TRUE(coberto) << "fault kind " << tipo << " still landing after 500 operations";
    }
}

TEST(Creation, WrittenTablesAndIndexesPassTheCheck) {
    std::string dir = novoDir();
    {
        GravadorTabela g(dir + "NOVA.DBF", {{"COD", 'C', 6},
                                            {"VALOR", 'N', 10, 2},
                                            {"DATA", 'D', 8},
                                            {"OK", 'L', 1},
                                            {"OBS", 'M', 10}});
        for (int i = 0; i < 2000; ++i)
            g.adicionar({std::to_string((i * 7) % 1000), std::to_string(i * 1.25), "20240101",
                         i % 2 ? "T" : "F", i % 100 ? "" : "observação " + std::to_string(i)},
                        i % 13 == 0);
        EXPECT_THROW(g.adicionar({"1234567", "1", "", "T", ""}), ErroDbf);
        EXPECT_THROW(g.adicionar({"1", "123456789", "", "T", ""}), ErroDbf);
    }
    auto t = Tabela::abrir(dir + "nova", Configuracao{});
    criarIndice(*t, dir + "NOVA.NTX", "COD+STR(VALOR,10,2)");
    criarIndice(*t, dir + "NOVADT.NTX", "DTOS(DATA)+LEFT(COD,2)");
    auto p = verificarDiretorio(dir);
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);
    ASSERT_EQ(t->ir(101), 0);
    EXPECT_EQ(t->memo(4), "observa\x87\xc6o 100");  // stored in code page 850
}

}  // namespace
