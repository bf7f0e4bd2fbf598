// The state behind Recordset and Field, shared with Connection, whose OpenSchema fills a
// disconnected recordset with the schema rows.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ado/ado.h"
#include "ado/driver.h"

namespace tecora::ado {

inline bool ehTexto(int tipo) {
    return tipo == adChar || tipo == adWChar || tipo == adVarChar || tipo == adVarWChar ||
           tipo == adLongVarChar || tipo == adLongVarWChar;
}

// Columns' places by their names folded to lower case.
using IndicePorNome = std::unordered_map<std::string, size_t>;

struct Recordset::Impl {
    struct Linha {
        std::vector<Variant> valores, originais;
    };

    bool aberto = false;
    bool desconectado = false;
    bool servidor = false;  // forward-only, fetched as it goes
    bool servidorVazio = false;
    bool moveu = false;
    int lockType = adLockReadOnly;
    std::shared_ptr<driver::Driver> drv;
    std::string sql;
    std::vector<Variant> parametros;
    std::string tabela;
    // The columns, shared with the driver's description of a kept statement; a disconnected
    // recordset appends its own.
    std::shared_ptr<const std::vector<driver::Coluna>> descricao = semColunas();
    const std::vector<driver::Coluna>& colunas() const { return *descricao; }
    static std::shared_ptr<const std::vector<driver::Coluna>> semColunas() {
        static const auto vazia = std::make_shared<const std::vector<driver::Coluna>>();
        return vazia;
    }
    std::deque<Field> campos;
    std::vector<Linha> linhas;
    long pos = -1;
    bool apagada = false;  // the current row was deleted; pos is the row after it
    std::unique_ptr<driver::Cursor> cursor;
    int modo = adEditNone;
    std::vector<Variant> pendente;
    std::vector<bool> alterado;
    long posAntesDoNovo = -1;
    Recordset* dono = nullptr;

    long n() const { return static_cast<long>(linhas.size()); }

    void exigirAberto() const {
        if (!aberto) driver::erro(adErrObjectClosed);
    }

    bool bof() const {
        if (servidor) return servidorVazio;
        return n() == 0 || pos < 0;
    }
    bool eof() const { return !apagada && (n() == 0 || pos >= n()); }
    bool temAtual() const { return aberto && !apagada && pos >= 0 && pos < n(); }

    void montarCampos();
    void buscarPrimeira();
    void executar();
    void semLinhas();  // OpenEmpty
    void usarColunas(std::shared_ptr<const std::vector<driver::Coluna>> descritas);
    const Variant& valor(size_t i) const;
    void exigirEscrita() const;
    void atribuir(size_t i, const Variant& v);
    driver::Driver& conectado();
    std::string coluna(size_t i) const;
    bool gravavel(size_t i) const;
    // WHERE by primary key, or by every original value where the table has none.
    std::string onde(const std::vector<Variant>& originais, std::vector<Variant>& params,
                     bool& porChave);
    // Runs a write that must touch exactly one row (`insercao`: an INSERT ... VALUES).
    void escrever(const std::string& sql, const std::vector<Variant>& params, bool porChave,
                  bool insercao = false);
    // The INSERT of the columns `usadas` marks.
    const std::string& insercao(const std::vector<bool>& usadas);
    // The columns' places by folded name (the first of equal names), for the description in
    // use; shared by the recordsets opened on one kept statement.
    const IndicePorNome& indicePorNome();
    std::shared_ptr<const IndicePorNome> porNome;
    std::weak_ptr<const std::vector<driver::Coluna>> porNomeDe;
    void gravar();
    void cancelar();
    void requery();
    void limpar();
};

}  // namespace tecora::ado
