// The small interface every database driver implements below Connection and Recordset.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ado/ado.h"

namespace tecora::ado::driver {

struct Coluna {
    std::string nome;    // as the query names it
    std::string tabela;  // base table; empty for an expression or when the driver cannot tell
    std::string base;    // base column name
    int tipo = adEmpty;  // ADO type code
    int32_t tamanho = 0;
    bool anulavel = true;
};

struct ColunaSchema {
    std::string catalogo, esquema, tabela, coluna;
    int tipo = adEmpty;
    int32_t tamanho = 0;  // characters for text columns, 0 otherwise
    bool anulavel = true;
    int32_t ordinal = 0;
};

// Rows of one statement. A cursor ends (and releases what it holds) when proxima() returns
// false or when its connection closes.
class Cursor {
  public:
    virtual ~Cursor() = default;
    virtual const std::vector<Coluna>& colunas() const = 0;
    // The same columns, to keep: a driver that describes a statement once shares its copy.
    virtual std::shared_ptr<const std::vector<Coluna>> descricao() const {
        return std::make_shared<const std::vector<Coluna>>(colunas());
    }
    virtual bool proxima(std::vector<Variant>& linha) = 0;
};

// What recordsets build once from the descriptions of a connection's kept statements (their
// INSERT texts, their columns by name); the recordset layer defines it.
struct Derivados;

class Driver {
  public:
    virtual ~Driver() = default;
    // Kept with the connection whose statements they come from; made by the first recordset
    // that needs them.
    std::shared_ptr<Derivados> derivados;
    virtual std::string nome() const = 0;
    virtual bool aberto() const = 0;
    virtual void fechar() = 0;
    // Statements outside an explicit transaction commit by themselves.
    virtual std::unique_ptr<Cursor> consultar(const std::string& sql,
                                              const std::vector<Variant>& parametros) = 0;
    virtual int32_t executar(const std::string& sql, const std::vector<Variant>& parametros) = 0;
    // An INSERT ... VALUES of one row; the rows it wrote. A driver that must ask the engine for
    // that count in a call of its own answers 1 for a statement the engine says is an insert.
    virtual int32_t inserir(const std::string& sql, const std::vector<Variant>& parametros) {
        return executar(sql, parametros);
    }
    // The columns `sql` returns, from preparing it without running it.
    virtual std::shared_ptr<const std::vector<Coluna>> descrever(const std::string& sql,
                                                                 bool temParametros) = 0;
    virtual void iniciar() = 0;
    virtual void confirmar() = 0;
    virtual void desfazer() = 0;
    virtual bool emTransacao() const = 0;
    virtual std::vector<std::string> chavePrimaria(const std::string& tabela) = 0;
    // Columns of user tables; `tabela` narrows the search when not empty (case-insensitive).
    virtual std::vector<ColunaSchema> colunas(const std::string& tabela) = 0;
    virtual std::string citar(const std::string& identificador) const = 0;

    // The statements of a savepoint of the open transaction: create, release, roll back to.
    // An empty text where the back-end has no such statement (nothing to release); all three
    // empty where it has no savepoints.
    struct PontoSalvamento {
        std::string criar, liberar, voltar;
    };
    virtual PontoSalvamento pontoSalvamento(const std::string& nome) const {
        return {"SAVEPOINT " + nome, "RELEASE SAVEPOINT " + nome, "ROLLBACK TO SAVEPOINT " + nome};
    }
};

// Whether a driver keeps the prepared statement of `sql` for the next execution: statements with
// parameters (the ones the jobs repeat per row) and the savepoint statements of a transaction
// that commits several processes at once; other literal statements only once repeated.
inline bool guardarPreparado(const std::string& sql, bool temParametros) {
    if (temParametros) return true;
    for (const char* p : {"SAVEPOINT ", "RELEASE SAVEPOINT ", "ROLLBACK TO SAVEPOINT "})
        if (sql.rfind(p, 0) == 0) return true;
    return false;
}
// Literal statements a connection sends again and again (the jobs' configuration reads, once per
// process or per posting): from their second time on they are kept like those with parameters,
// while a literal sent once (a value written into its text) is not. First sightings are
// remembered up to a bound.
class Repetidos {
  public:
    bool repetido(const std::string& sql) {
        if (vistos_.count(sql)) return true;
        if (vistos_.size() >= kMaxVistos) vistos_.clear();
        vistos_.insert(sql);
        return false;
    }

  private:
    static constexpr size_t kMaxVistos = 512;
    std::unordered_set<std::string> vistos_;
};
// Whether a connection opened now keeps prepared statements at all: TECORA_PREPARADOS=0 makes
// every statement prepared anew, as a way out should a driver mishandle a kept statement, and
// for the benchmarks that measure what preparing costs.
bool preparadosLigados();

struct DestinoFirebird {
    std::string dbname, usuario, senha;
};

std::unique_ptr<Driver> abrirFirebird(const DestinoFirebird& destino);
void criarBancoFirebird(const DestinoFirebird& destino);
std::unique_ptr<Driver> abrirOdbc(const std::string& conexaoOdbc);

// How long a connection may wait for the server to answer: TECORA_ESPERA_CONEXAO_S seconds
// (default 15). A server that accepts the connection and never answers would otherwise hold the
// run for minutes.
int EsperaConexaoSegundos();
// The error of a connection that got no answer within that wait, naming where it went.
[[noreturn]] void erroSemResposta(const std::string& endereco, const std::string& detalhe,
                                  int64_t nativo);

// ADO's errors for the layer's own checks, with ADO's wording.
[[noreturn]] void erro(int32_t numero);
[[noreturn]] void erro(int32_t numero, const std::string& descricao);

}  // namespace tecora::ado::driver
