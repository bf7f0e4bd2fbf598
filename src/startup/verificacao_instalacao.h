// Installation check (tecora --check): reads the INI like start-up does and reports, item by
// item, what a job would meet, without writing anything anywhere.
#pragma once

#include <string>
#include <vector>

namespace tecora {

enum class NivelVerificacao { Ok, Aviso, Erro };

struct ItemVerificacao {
    NivelVerificacao nivel;
    std::string item;   // what was checked
    std::string texto;  // what was found and, when not OK, what to do
};

// Column kinds a job can use: text, number (integers, decimals, booleans as -1/0), date,
// time, or any type.
enum class TipoUsado { Texto, Numero, Data, Hora, Qualquer };

struct ColunaUsada {
    const char* nome;
    TipoUsado tipo;
};

// A finance table the jobs read or write, with the columns their SQL names; `posicionais` is
// the number of columns of a table written by an INSERT without a column list (0 otherwise).
struct TabelaUsada {
    const char* nome;
    int posicionais;
    std::vector<ColunaUsada> colunas;
};

const std::vector<TabelaUsada>& TabelasUsadasPelosJobs();

// Whether a job opens the customs table (a name of the customs set): one it never opens may be
// missing from the customs folder.
bool TabelaAbertaPelosJobs(const std::string& tabela);

// The check of the installation described by the INI file at `caminhoIni`.
std::vector<ItemVerificacao> VerificarInstalacao(const std::string& caminhoIni);

// 0 when every item is OK, 3 with warnings only, 1 with an error.
int StatusVerificacao(const std::vector<ItemVerificacao>& itens);

// One line of the report: "OK    item: text", or a JSON object with nivel, item and texto.
std::string LinhaVerificacao(const ItemVerificacao& item, bool json);

// tecora --check [--json] "<INI>": prints the report on stdout and returns the exit status.
int ExecutarVerificacao(const std::string& argumento, bool json);

}  // namespace tecora
