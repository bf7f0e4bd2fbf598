// The INI keys the program reads, in one table: start-up and the jobs read them through these
// names, and the usage text lists them from it.
#pragma once

#include <string>
#include <vector>

#include "db/execucao.h"
#include "platform/instancia.h"

namespace tecora {

struct ChaveIni {
    const char* secao;
    const char* chave;
};

inline constexpr ChaveIni IniVersao{"TECORA", "VERSAO"};
inline constexpr ChaveIni IniDiretorioTrava{SecaoTrava, ChaveDiretorioTrava};
inline constexpr ChaveIni IniTipoBanco{"Dados", "DATABASE"};
inline constexpr ChaveIni IniDovane{"Dados", "Dovane"};
inline constexpr ChaveIni IniServidor{"Dados", "SERVER"};
inline constexpr ChaveIni IniArquivoAccess{"Dados", "ArquivoAccess"};
inline constexpr ChaveIni IniDiretorioInterface{"Dados", "Dados"};
inline constexpr ChaveIni IniNomeMensagem{"Dados", "NomeMsg"};
inline constexpr ChaveIni IniSenhaAlternativa{"DADOS", "PWDB"};
inline constexpr ChaveIni IniUsuarioBanco{"DADOS", "USER_DB"};
inline constexpr ChaveIni IniSenhaBanco{"DADOS", "PASS_DB"};
inline constexpr ChaveIni IniDespesasVigilux{"SOTALU", "DESP_VIGILUX"};

// Every key above, in the order the usage text gives them.
const std::vector<ChaveIni>& ChavesIni();

// "Chaves do INI lidas: [TECORA] VERSAO, ...; [Dados] ...." cut into lines of at most `largura`
// characters, the next lines indented by two blanks.
std::string TextoChavesIni(size_t largura);

// The run's settings of the INI that start-up reads before the connection (the connection's
// own keys are read as it is built): the back-end kind, the customs folder and the fee codes
// that flag a process for the Vigilux interface. `linha` follows the steps (50, 60).
void LerConfiguracao(Execucao& ex, int32_t& linha);

}  // namespace tecora
