// Start-up's rules as an installation meets them: each case plants one fault and says how
// start-up ends a run and what `tecora --check` reports. The start-up suite (sub_main_test) and
// the check's suite (verificacao_test) both run the whole table, so a rule one of them applies
// and the other misses fails one of them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/texto.h"
#include "platform/instancia.h"
#include "startup/verificacao_instalacao.h"

namespace tecora::teste {

// Where an installation of a test lies; folders end in "/".
struct LocalInstalacao {
    std::string raiz, ini, banco, dovane, saida, travas;
};

struct ValoresIni {
    std::string versao = VersaoTexto();
    std::string travas;  // DIRETORIO_TRAVA
    std::string server, dovane, dados;
    std::string extra;  // further lines of [DADOS]
};

inline void escreverIniInicio(const LocalInstalacao& l, const ValoresIni& v) {
    std::ofstream(l.ini, std::ios::binary)
        << "; installation of a start-up case\r\n[TECORA]\r\nVERSAO=" << v.versao
        << "\r\nDIRETORIO_TRAVA=" << v.travas
        << "\r\n\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << v.server
        << "\r\nDovane=" << v.dovane << "\r\nDados=" << v.dados << "\r\n[DADOS]\r\n"
        << v.extra;
}

struct CasoInicio {
    const char* nome;
    // Changes the installation's INI values.
    std::function<void(const LocalInstalacao&, ValoresIni&)> valores;
    // Plants what the INI cannot say, once the INI is written; what it returns lives for the run.
    std::function<std::shared_ptr<void>(const LocalInstalacao&)> plantar;
    int status;              // how start-up ends the run
    const char* mensagem;    // a part of start-up's one box; "" when it shows none
    NivelVerificacao nivel;  // the check's verdict on `item`
    const char* item;
    int statusCheck;  // the check's exit status
};

// The installation as the case leaves it; what plantar returned.
inline std::shared_ptr<void> prepararCaso(const CasoInicio& c, const LocalInstalacao& l) {
    std::filesystem::create_directories(l.travas);
    ValoresIni v;
    v.travas = l.travas;
    v.server = l.banco;
    v.dovane = l.dovane;
    v.dados = l.saida;
    if (c.valores) c.valores(l, v);
    escreverIniInicio(l, v);
    return c.plantar ? c.plantar(l) : nullptr;
}

inline std::string longo(const std::string& pasta, char c) { return pasta + std::string(130, c); }

inline std::string arquivoTrava(const LocalInstalacao& l) {
    auto a = ArquivoTravaInstalacao(l.ini);
    return a ? *a : l.travas + "sem-nome";
}

inline const std::vector<CasoInicio>& CasosInicio() {
    using E = NivelVerificacao;
    static const std::vector<CasoInicio> casos = {
        {"a sound installation", nullptr, nullptr, 0, "", E::Ok, "Trava da instalação", 0},
        {"INI missing", nullptr,
         [](const LocalInstalacao& l) {
             std::filesystem::remove(l.ini);
             return std::shared_ptr<void>();
         },
         1, "Não foi encontrado o arquivo MIRABE.INI\r\nO sistema será fechado.", E::Erro, "INI",
         1},
        {"version of another program",
         [](const LocalInstalacao&, ValoresIni& v) { v.versao = "0.0.1"; }, nullptr, 1,
         "VERSAO ESPERADA: 0.0.1", E::Erro, "INI", 1},
        {"Dovane over 127 characters",
         [](const LocalInstalacao& l, ValoresIni& v) { v.dovane = longo(l.raiz, 'd') + "/"; },
         nullptr, 1, "caracteres; o máximo é 127 em Tecora.Sub_Main na linha 60", E::Erro,
         "INI chaves", 1},
        {"SERVER over 127 characters",
         [](const LocalInstalacao& l, ValoresIni& v) { v.server = longo(l.raiz, 's') + ".fdb"; },
         nullptr, 1, "[Dados] SERVER em ", E::Erro, "Banco conexão", 1},
        {"PWDB neither a Boolean nor a number",
         [](const LocalInstalacao&, ValoresIni& v) { v.extra = "PWDB=TALVEZ\r\n"; }, nullptr, 1,
         "Ocorreu o erro 13 - Type mismatch em Tecora.Sub_Main na linha 70", E::Erro,
         "Banco conexão", 1},
        {"relative lock folder", [](const LocalInstalacao&, ValoresIni& v) { v.travas = "travas"; },
         nullptr, 1, "A pasta de travas travas não é um caminho absoluto.", E::Erro,
         "Trava da instalação", 1},
        {"lock folder missing",
         [](const LocalInstalacao& l, ValoresIni& v) { v.travas = l.raiz + "nao-existe/"; },
         nullptr, 1, "Não foi possível abrir ", E::Erro, "Trava da instalação", 1},
        {"lock folder over 127 characters",
         [](const LocalInstalacao& l, ValoresIni& v) { v.travas = longo(l.raiz, 't'); }, nullptr, 1,
         "[TECORA] DIRETORIO_TRAVA", E::Erro, "Trava da instalação", 1},
        {"a link planted at the lock file", nullptr,
         [](const LocalInstalacao& l) {
             std::filesystem::create_symlink(l.raiz + "alvo", arquivoTrava(l));
             return std::shared_ptr<void>();
         },
         1, "é um link simbólico", E::Erro, "Trava da instalação", 1},
        {"a folder planted at the lock file", nullptr,
         [](const LocalInstalacao& l) {
             std::filesystem::create_directory(arquivoTrava(l));
             return std::shared_ptr<void>();
         },
         1, "é uma pasta do usuário", E::Erro, "Trava da instalação", 1},
        {"another run holds the installation", nullptr,
         [](const LocalInstalacao& l) {
             auto t = std::make_shared<TravaInstalacao>();
             if (t->Adquirir(l.ini) != EstadoTrava::Obtida) return std::shared_ptr<void>();
             return std::shared_ptr<void>(t);
         },
         4, "", E::Aviso, "Trava da instalação", 3},
    };
    return casos;
}

}  // namespace tecora::teste
