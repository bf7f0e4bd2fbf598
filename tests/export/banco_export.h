// The database fixture with the sample configuration, and an INI file beside the database whose
// output directory is a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "db/procedimentos.h"
#include "platform/ui.h"
#include "support/banco_contexto.h"

namespace tecora::teste {

class BancoExport : public teste::BancoContexto {
  protected:
    BancoExport() : BancoContexto(/*configuracaoExemplo=*/true) {}

    void SetUp() override {
        BancoContexto::SetUp();
        if (IsSkipped()) return;
        dir_ = raiz_;
        saida_ = dir_ + "saida/";
        std::filesystem::create_directory(saida_);
        ini_ = dir_ + "MIRABE.INI";
        std::ofstream(ini_, std::ios::binary) << "[Dados]\r\nDados=" << saida_ << "\r\n";
        VerConfigPlanoContas(ex());
    }

    std::vector<std::string> arquivosSaida() {
        std::vector<std::string> r;
        for (const auto& e : std::filesystem::directory_iterator(saida_))
            r.push_back(e.path().filename());
        std::sort(r.begin(), r.end());
        return r;
    }

    // The one file the job wrote (its name checked against the pattern), with the fields that
    // follow the clock (48: "1" + YYMMDD, 50: HHMMSS) masked as "D" and "H" once checked.
    std::string arquivoMascarado(const std::string& prefixo) {
        auto nomes = arquivosSaida();
        EXPECT_EQ(nomes.size(), 1u);
        if (nomes.size() != 1) return "";
        EXPECT_TRUE(std::regex_match(nomes[0], std::regex(prefixo + "[0-9]{12}\\.in"))) << nomes[0];
        std::string bruto = lerArquivo(saida_ + nomes[0]);
        std::string r;
        size_t ini = 0;
        while (ini < bruto.size()) {
            size_t fim = bruto.find("\r\n", ini);
            EXPECT_NE(fim, std::string::npos) << "record without CR LF";
            if (fim == std::string::npos) break;
            std::string linha = bruto.substr(ini, fim - ini);
            std::vector<std::string> campos;
            size_t p = 0, q;
            while ((q = linha.find(',', p)) != std::string::npos) {
                campos.push_back(linha.substr(p, q - p));
                p = q + 1;
            }
            if (campos.size() >= 50) {
                EXPECT_TRUE(std::regex_match(campos[47], std::regex("1[0-9]{6}"))) << linha;
                EXPECT_TRUE(
                    std::regex_match(campos[49], std::regex("[0-2][0-9][0-5][0-9][0-5][0-9]")))
                    << linha;
                campos[47] = "D";
                campos[49] = "H";
            }
            std::string m;
            for (const auto& c : campos) m += c + ",";
            m += linha.substr(p);
            r += m + "\n";
            ini = fim + 2;
        }
        return r;
    }

    std::string dir_, saida_, ini_;
};

}  // namespace tecora::teste
