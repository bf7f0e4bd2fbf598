// Writes a customs directory (the tables the process import reads, each with its Clipper index)
// with the project's own dBASE writer. Records are maps of field to text; fields left out are
// blank. Shared by the import tests and the import benchmark.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dbf/criacao.h"
#include "dbf/tabela.h"

namespace tecora::teste {

using RegistroDbf = std::map<std::string, std::string>;

struct TabelaDbf {
    const char* nome;
    const char* indice;     // index file name
    const char* expressao;  // key expression
    std::vector<dbf::CampoNovo> campos;
};

inline const std::vector<TabelaDbf>& tabelasDovane() {
    static const std::vector<TabelaDbf> t = {
        {"RIREGI",
         "RIREGI",
         "REGISTRO",
         {{"REGISTRO", 'C', 12},      {"DATA", 'C', 8},       {"DATAABERT", 'C', 8},
          {"IMPORTADOR", 'C', 6},     {"CONSIG", 'C', 6},     {"REFERENCIA", 'C', 40},
          {"RRRFLA", 'C', 1},         {"RSIGLA", 'C', 2},     {"PAIS_PROC", 'C', 3},
          {"NR_DI", 'C', 12},         {"DATA_DI", 'C', 8},    {"VEICULO", 'C', 40},
          {"CHEGADA", 'C', 8},        {"DESCRMERC", 'C', 60}, {"NUMERO", 'C', 20},
          {"PESO_BRUTO", 'N', 12, 3}, {"TOT_DESC", 'C', 6},   {"FOB_REAL", 'N', 14, 2},
          {"CIF_REAL", 'N', 14, 2},   {"FOB_US", 'N', 14, 2}, {"CIF_US", 'N', 14, 2},
          {"VIA_TRANSP", 'N', 2},     {"HOUSE", 'C', 15},     {"ESPECIE", 'C', 20},
          {"DT_DESEMB", 'C', 8}}},
        {"RIIMPO",
         "RIIMPO",
         "CODIGO",
         {{"CODIGO", 'C', 6},      {"CODCHAVE", 'N', 6},  {"ATUALIZA", 'L', 1},
          {"NOME1", 'C', 60},      {"NOME2", 'C', 60},    {"NOME_RES", 'C', 20},
          {"PESSOA", 'C', 1},      {"ENDER", 'C', 40},    {"NUMERO", 'C', 6},
          {"COMPLEMENT", 'C', 20}, {"BAIRRO", 'C', 25},   {"CIDADE", 'C', 30},
          {"UF", 'C', 2},          {"CEP", 'C', 9},       {"END_ENTR1", 'C', 40},
          {"END_ENTR2", 'C', 40},  {"ZONA_SEC", 'C', 7},  {"CGCCPF", 'C', 14},
          {"INSCR_EST", 'C', 15},  {"RG", 'C', 10},       {"ATIV_EST", 'C', 10},
          {"ATIV_FED", 'C', 10},   {"CONTATO", 'C', 30},  {"TELEFONE", 'C', 20},
          {"TIPO_SERV", 'C', 1},   {"NOTA_ENTR", 'C', 6}, {"DESCRNFE", 'L', 1},
          {"VCTO_PROC", 'C', 8},   {"PCA_PGTO", 'C', 30}, {"TIPO_FAT", 'C', 1}}},
        {"FTFILI", "FTFILI", "FFILIAL", {{"FFILIAL", 'C', 2}, {"FILIAL_SGF", 'N', 3}}},
        {"RIADIC",
         "RIADIC",
         "REGISTRO",
         {{"REGISTRO", 'C', 12}, {"NR_LI", 'C', 12}, {"EXPORT", 'C', 6}}},
        {"RIFABR", "RIFABR", "CODIGO", {{"CODIGO", 'C', 6}, {"NOME", 'C', 60}}},
        {"RIPAIS", "RIPAIS", "CODIGO", {{"CODIGO", 'C', 3}, {"DESCRICAO", 'C', 40}}},
        {"RIREG3",
         "RIREG3",
         "REGISTRO",
         {{"REGISTRO", 'C', 12}, {"TIPO", 'C', 2}, {"NUMERO", 'C', 20}}},
        {"FTREGI",
         "FTREGI",
         "REGISTRO",
         {{"REGISTRO", 'C', 12}, {"CLIENTE", 'C', 6}, {"REFERENCIA", 'C', 40}}},
    };
    return t;
}

// Writes table `nome` (one of tabelasDovane()) into `dir` with its index.
inline void gravarTabela(const std::string& dir, const std::string& nome,
                         const std::vector<RegistroDbf>& registros) {
    for (const auto& t : tabelasDovane()) {
        if (nome != t.nome) continue;
        {
            dbf::GravadorTabela g(dir + t.nome + ".DBF", t.campos);
            for (const auto& r : registros) {
                std::vector<std::string> v;
                for (const auto& c : t.campos) {
                    auto it = r.find(c.nome);
                    v.push_back(it == r.end() ? (c.tipo == 'N' ? "0" : "") : it->second);
                }
                g.adicionar(v);
            }
            g.fechar();
        }
        auto tabela = dbf::Tabela::abrir(dir + t.nome, dbf::Configuracao{});
        dbf::criarIndice(*tabela, dir + t.indice + ".NTX", t.expressao);
        return;
    }
    throw std::runtime_error("tabela desconhecida: " + nome);
}

// Every table of the set, empty unless given.
inline void gravarDovane(const std::string& dir,
                         const std::map<std::string, std::vector<RegistroDbf>>& dados) {
    for (const auto& t : tabelasDovane()) {
        auto it = dados.find(t.nome);
        gravarTabela(dir, t.nome, it == dados.end() ? std::vector<RegistroDbf>{} : it->second);
    }
}

}  // namespace tecora::teste
