// The database fixture with the sample configuration and a customs directory beside the
// database; the test's run pointed at both.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/banco.h"
#include "db/execucao.h"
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
#include "support/banco_contexto.h"

namespace tecora::teste {

namespace fs = std::filesystem;

class Importacao : public teste::BancoContexto {
  protected:
    Importacao() : BancoContexto(/*configuracaoExemplo=*/true) {}

    void SetUp() override {
        BancoContexto::SetUp();
        if (IsSkipped()) return;
        dir_ = raiz_ + "dovane/";
        fs::create_directories(dir_);
        ex().dirDovane = dir_;
        log_ = DiretorioPrograma() + "Import.log";
        fs::remove(log_);
    }

    void TearDown() override {
        BancoContexto::TearDown();
        fs::remove(log_);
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
        clsCodeBase& cb = ex().codeBase();
        CarregaTabelasDovane(cb, dir_);
        cb.Inicializar();
        return cb;
    }

    bool caixaCom(const std::string& trecho) {
        for (const auto& c : caixas_->caixas)
            if (c.texto.find(trecho) != std::string::npos) return true;
        return false;
    }

    std::string dir_, log_;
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

// Damages of a Clipper index (.ntx) that the engine meets at its first move through it.
namespace dano {

// The offset of the root page, from the header.
inline uint32_t raiz(std::fstream& f) {
    unsigned char h[8];
    f.seekg(0);
    f.read(reinterpret_cast<char*>(h), 8);
    return uint32_t{h[4]} | uint32_t{h[5]} << 8 | uint32_t{h[6]} << 16 | uint32_t{h[7]} << 24;
}

// The first entry of the root page made to point to a page past the end of the file.
inline void paginaForaDoArquivo(const std::string& ntx) {
    std::fstream f(ntx, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t r = raiz(f);
    unsigned char b[4];
    f.seekg(r + 2);
    f.read(reinterpret_cast<char*>(b), 2);
    const uint32_t item = r + (uint32_t{b[0]} | uint32_t{b[1]} << 8);
    const auto longe = static_cast<uint32_t>(fs::file_size(ntx)) + 64 * 1024;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(longe >> (8 * i));
    f.seekp(item);
    f.write(reinterpret_cast<const char*>(b), 4);
}

// The root page made to claim more keys than a page holds.
inline void chavesDemais(const std::string& ntx) {
    std::fstream f(ntx, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t r = raiz(f);
    const unsigned char muitas[2] = {0xff, 0x7f};
    f.seekp(r);
    f.write(reinterpret_cast<const char*>(muitas), 2);
}

}  // namespace dano

}  // namespace tecora::teste
