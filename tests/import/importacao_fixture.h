// A fresh embedded Firebird database with the finance schema and sample configuration, and a
// customs directory beside it; the process-wide context pointed at both.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "dbf/codebase.h"
#include "dbf/verificacao.h"
#include "dovane_gerador.h"
#include "import/dados_processo.h"
#include "import/processos.h"
#include "import/tabelas_dovane.h"
#include "platform/ini.h"
#include "platform/ui.h"
#include "support/db_fixture.h"

namespace tecora::teste {

namespace fs = std::filesystem;

inline std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Importacao : public ::testing::Test {
  protected:
    void SetUp() override {
        banco_ = test::criarBancoFirebird(test::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        dir_ = raiz_ + "dovane/";
        fs::create_directories(dir_);
        fs::create_directories(raiz_ + "config");
        if (const char* x = ::getenv("XDG_CONFIG_HOME")) xdgAnterior_ = x;
        ::setenv("XDG_CONFIG_HOME", (raiz_ + "config").c_str(), 1);
        Contexto& c = ctx();
        c.reiniciar();
        c.tipoBanco = "FIREBIRD";
        c.dirDovane = dir_;
        c.conexao = test::abrir(banco_.conexao);
        test::executarScript(*c.conexao, TECORA_SOURCE_DIR "/sql/demo_config.sql");
        log_ = DiretorioPrograma() + "Import.log";
        fs::remove(log_);
    }

    void TearDown() override {
        Contexto& c = ctx();
        c.codeBase().Finalizar();
        if (c.conexao && c.conexao->State() == ado::adStateOpen) c.conexao->Close();
        c.conexao.reset();
        c.reiniciar();
        fs::remove(log_);
        fs::remove_all(raiz_);
        if (xdgAnterior_)
            ::setenv("XDG_CONFIG_HOME", xdgAnterior_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    void sql(const std::string& s) { ctx().conexao->Execute(s); }

    std::vector<std::string> linhas(const std::string& consulta) {
        return test::linhas(*ctx().conexao, consulta);
    }
    std::string um(const std::string& consulta) {
        auto l = linhas(consulta);
        return l.empty() ? "<none>" : l[0];
    }

    // A field of a customs record, read straight from the file.
    std::string campoDbf(const std::string& tabela, const std::string& registro,
                         const std::string& campo) {
        auto t = dbf::Tabela::abrir(dir_ + tabela, dbf::Configuracao{});
        int ic = t->indiceCampo(campo);
        int ir = t->indiceCampo(tabela == "RIIMPO" ? "CODIGO" : "REGISTRO");
        for (uint32_t r = 1; r <= t->contagem(); ++r) {
            t->ir(r);
            if (Trim(t->texto(static_cast<size_t>(ir))) == registro)
                return t->texto(static_cast<size_t>(ic));
        }
        return "<none>";
    }

    void customsConsistentes() {
        auto problemas = dbf::verificarDiretorio(dir_);
        for (const auto& p : problemas) ADD_FAILURE() << p;
    }

    // The work area loaded and initialised as the process import does it.
    clsCodeBase& areaAberta() {
        clsCodeBase& cb = ctx().codeBase();
        CarregaTabelasDovane(cb, dir_);
        cb.Inicializar();
        return cb;
    }

    std::vector<std::string> textosCaixas() {
        std::vector<std::string> r;
        for (const auto& c : caixas_->caixas) r.push_back(c.texto);
        return r;
    }
    bool caixaCom(const std::string& trecho) {
        for (const auto& c : caixas_->caixas)
            if (c.texto.find(trecho) != std::string::npos) return true;
        return false;
    }

    test::BancoTeste banco_;
    std::string raiz_, dir_, log_;
    std::optional<std::string> xdgAnterior_;
    ui::ScriptedGuard caixas_;
};

// A client of RIIMPO with its names, flagged for transfer.
inline RegistroDbf cliente(const std::string& codigo, const std::string& nome,
                           const std::string& codChave = "0") {
    return {{"CODIGO", codigo},
            {"CODCHAVE", codChave},
            {"ATUALIZA", "T"},
            {"NOME1", nome},
            {"NOME_RES", nome.substr(0, std::min<size_t>(nome.size(), 10))},
            {"CGCCPF", "12345678000199"},
            {"INSCR_EST", "ISENTO"},
            {"CIDADE", "SANTOS"},
            {"UF", "SP"},
            {"VCTO_PROC", "20251231"}};
}

// A process of RIREGI.
inline RegistroDbf processo(const std::string& registro, const std::string& importador,
                            const std::string& flag = "I") {
    return {{"REGISTRO", registro},     {"DATA", "20240310"},     {"DATAABERT", "20240309"},
            {"IMPORTADOR", importador}, {"CONSIG", importador},   {"REFERENCIA", "ref " + registro},
            {"RRRFLA", flag},           {"NR_DI", "2401234567"},  {"DATA_DI", "20240315"},
            {"VEICULO", "navio azul"},  {"CHEGADA", "20240320"},  {"DESCRMERC", "pecas"},
            {"NUMERO", "BL-1"},         {"PESO_BRUTO", "1250.5"}, {"TOT_DESC", "12"},
            {"FOB_REAL", "1000.25"},    {"CIF_REAL", "1100.5"},   {"FOB_US", "200"},
            {"CIF_US", "220"},          {"VIA_TRANSP", "1"},      {"HOUSE", "H1"},
            {"ESPECIE", "caixas"},      {"DT_DESEMB", "20240325"}};
}

}  // namespace tecora::teste
