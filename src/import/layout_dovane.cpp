/*
 * Holds the one fixed description of the customs system's 16 tables: for each table, its fields in
 * record order and its index files with their key expressions. montar builds the whole list in the
 * order of the set. TabelasDovane builds it once and hands out that same list, and
 * TabelaDovanePorNome finds one table in it by name. The registry record layout is written once
 * and used by both RIREGI and RIREGIES, so the two tables cannot drift apart.
 */
#include "import/layout_dovane.h"

#include <stdexcept>

#include "db/texto.h"

namespace tecora {

namespace {

// The registry of import processes; its export twin RIREGIES has the same record.
std::vector<dbf::CampoNovo> camposRegistro() {
    // There are 40 fields in all: 25 process fields, then the 15 fees. Each call returns a new
    // vector, so RIREGI and RIREGIES get equal layouts but separate copies. In a dBase numeric
    // field the width counts the decimal point and the decimals: PESO_BRUTO, with width 12 and 3
    // decimals, leaves 12 - 1 - 3 = 8 integer digits.
    return {
        {"REGISTRO", 'C', 12},
        {"DATA", 'D', 8},
        {"DATAABERT", 'D', 8},
        {"IMPORTADOR", 'C', 6},
        {"CONSIG", 'C', 6},
        {"REFERENCIA", 'C', 40},
        {"RRRFLA", 'C', 1},
        {"RSIGLA", 'C', 2},
        {"PAIS_PROC", 'C', 3},
        {"NR_DI", 'C', 12},
        {"DATA_DI", 'D', 8},
        {"VEICULO", 'C', 40},
        {"CHEGADA", 'D', 8},
        {"DESCRMERC", 'C', 60},
        {"NUMERO", 'C', 18},
        {"PESO_BRUTO", 'N', 12, 3},
        {"TOT_DESC", 'N', 6},
        {"FOB_REAL", 'N', 15, 2},
        {"CIF_REAL", 'N', 15, 2},
        {"FOB_US", 'N', 15, 2},
        {"CIF_US", 'N', 15, 2},
        {"VIA_TRANSP", 'N', 2},
        {"HOUSE", 'C', 15},
        {"ESPECIE", 'C', 30},
        {"DT_DESEMB", 'D', 8},
        // The fifteen fees, in the order the fee import reads them.
        {"CAPAT_VR", 'N', 15, 2},
        {"ARMAZ_VR", 'N', 15, 2},
        {"COMISSAO", 'N', 15, 2},
        {"TII_REC", 'N', 15, 2},
        {"TIPI_REC", 'N', 15, 2},
        {"ICMS_VR", 'N', 15, 2},
        {"SDAS_VR", 'N', 15, 2},
        {"M_MERCANTE", 'N', 15, 2},
        {"TXUTILIZ", 'N', 15, 2},
        {"VR_PIS", 'N', 15, 2},
        {"VR_COFINS", 'N', 15, 2},
        {"TX_DESCONS", 'N', 15, 2},
        {"FRT_RODOV", 'N', 15, 2},
        {"EXPEDIENTE", 'N', 15, 2},
        {"TATD_REC", 'N', 15, 2},
    };
}

std::vector<TabelaDovane> montar() {
    // The order of this list is the order of the set, and each table's fields are in record order,
    // so moving an entry changes both. Key expressions are Clipper expressions over the table's
    // own fields. For example, REGISTRO+DTOS(DATA) joins the 12-character number to the
    // 8-character YYYYMMDD date, giving a 20-character key.
    return {
        {"RIIMPO",
         {{"CODIGO", 'C', 6},      {"CODCHAVE", 'N', 6},  {"ATUALIZA", 'L', 1},
          {"NOME1", 'C', 40},      {"NOME2", 'C', 40},    {"NOME_RES", 'C', 30},
          {"PESSOA", 'N', 1},      {"ENDER", 'C', 60},    {"NUMERO", 'C', 10},
          {"COMPLEMENT", 'C', 30}, {"BAIRRO", 'C', 20},   {"CIDADE", 'C', 40},
          {"UF", 'C', 2},          {"CEP", 'C', 8},       {"END_ENTR1", 'C', 50},
          {"END_ENTR2", 'C', 50},  {"ZONA_SEC", 'C', 7},  {"CGCCPF", 'C', 14},
          {"INSCR_EST", 'C', 15},  {"RG", 'C', 10},       {"ATIV_EST", 'C', 10},
          {"ATIV_FED", 'C', 10},   {"CONTATO", 'C', 50},  {"TELEFONE", 'C', 30},
          {"TIPO_SERV", 'N', 2},   {"NOTA_ENTR", 'C', 8}, {"DESCRNFE", 'L', 1},
          {"VCTO_PROC", 'D', 8},   {"PCA_PGTO", 'C', 50}, {"TIPO_FAT", 'N', 2},
          {"OBS", 'M', 10}},
         {{"RIIMPO", "CODIGO"}}},
        {"RIREGI", camposRegistro(), {{"RIREGI", "REGISTRO"}}},
        {"RIPAIS", {{"CODIGO", 'C', 3}, {"DESCRICAO", 'C', 30}}, {{"RIPAIS", "CODIGO"}}},
        {"RIADIC",
         {{"REGISTRO", 'C', 12},
          {"ADICAO", 'C', 3},
          {"NR_LI", 'C', 12},
          {"EXPORT", 'C', 6},
          {"NCM", 'C', 8},
          {"VMLE_US", 'N', 15, 2}},
         {{"RIADIC", "REGISTRO+ADICAO"}}},
        {"RIFABR",
         {{"CODIGO", 'C', 6}, {"NOME", 'C', 60}, {"PAIS", 'C', 3}, {"CIDADE", 'C', 30}},
         {{"RIFABR", "CODIGO"}}},
        {"RIREGIES", camposRegistro(), {{"RIREGIES", "REGISTRO"}}},
        {"RIARZE",
         {{"CODIGO", 'C', 7}, {"NOME", 'C', 40}, {"CIDADE", 'C', 30}, {"UF", 'C', 2}},
         {{"RIARZE", "CODIGO"}}},
        // RIIT01 is named after no table: ITEM keeps its expression to this table alone.
        {"RIITEM",
         {{"REGISTRO", 'C', 12},
          {"ADICAO", 'C', 3},
          {"ITEM", 'C', 3},
          {"DESCRICAO", 'C', 60},
          {"QUANTIDADE", 'N', 12, 3},
          {"UNIDADE", 'C', 10},
          {"VR_UNIT", 'N', 15, 4}},
         {{"RIIT01", "REGISTRO+ADICAO+ITEM"}}},
        {"RIREG4",
         {{"REGISTRO", 'C', 12}, {"DATA", 'D', 8}, {"EVENTO", 'C', 50}},
         {{"RIREG4", "REGISTRO+DTOS(DATA)"}}},
        // COD_DESP is compared untrimmed with the finance side's codes: they are as wide as it.
        {"RIPREC",
         {{"REGISTRO", 'C', 12},
          {"COD_DESP", 'C', 2},
          {"DESCRICAO", 'C', 40},
          {"DATA", 'D', 8},
          {"VALOR", 'N', 14, 2}},
         {{"RIPREC", "REGISTRO+COD_DESP"}}},
        {"RIRENU",
         {{"REGISTRO", 'C', 12},
          {"NR_NUMER", 'C', 6},
          {"DT_RECEB", 'D', 8},
          {"VR_RECEB", 'N', 14, 2}},
         {{"RIRENU", "REGISTRO+NR_NUMER"}}},
        {"RINUME",
         {{"REGISTRO", 'C', 12}, {"NR_NUMER", 'C', 6}, {"DATA", 'D', 8}, {"VALOR", 'N', 14, 2}},
         {{"RINUME", "REGISTRO+NR_NUMER"}}},
        {"RIFRSE",
         {{"REGISTRO", 'C', 12}, {"MOEDA", 'C', 3}, {"FRETE", 'N', 14, 2}, {"SEGURO", 'N', 14, 2}},
         {{"RIFRSE", "REGISTRO"}}},
        {"FTREGI",
         {{"REGISTRO", 'C', 12}, {"CLIENTE", 'C', 6}, {"REFERENCIA", 'C', 40}, {"DATA", 'D', 8}},
         {{"FTREGI", "REGISTRO"}}},
        {"RIREG3",
         {{"REGISTRO", 'C', 12}, {"TIPO", 'C', 2}, {"NUMERO", 'C', 20}, {"DATA", 'D', 8}},
         {{"RIREG3", "REGISTRO+TIPO"}}},
        {"FTFILI",
         {{"FFILIAL", 'C', 2}, {"NOME", 'C', 30}, {"FILIAL_SGF", 'N', 3}},
         {{"FTFILI", "FFILIAL"}}},
    };
}

}  // namespace

const std::vector<TabelaDovane>& TabelasDovane() {
    // The local static is built on the first call only, and that start-up is thread-safe since
    // C++11. Every later call returns the same object, so references taken from it stay valid for
    // the rest of the program.
    static const std::vector<TabelaDovane> t = montar();
    return t;
}

const TabelaDovane& TabelaDovanePorNome(const std::string& nome) {
    // Only the name being looked for is upper-cased. The stored names are all written in upper
    // case, so "riregi" becomes "RIREGI" and matches the second entry. The search walks the 16
    // entries in order.
    const std::string procurado = UCase(nome);
    for (const auto& t : TabelasDovane())
        if (t.nome == procurado) return t;
    // The message keeps the name as the caller spelled it, not its upper-case form.
    throw std::out_of_range("tabela fora do conjunto do Dovane: " + nome);
}

}  // namespace tecora
