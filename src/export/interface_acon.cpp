// The interface files' number padding and output directory.
#include "export/interface_acon.h"

#include <string>

#include "db/configuracao.h"
#include "export/acon_comum.h"
#include "platform/ini.h"

namespace tecora {

std::string PreencheZeros(int16_t Largura, double Valor) {
    if (Largura < 0) raiseVb(vberr::InvalidProcedureCall);
    std::string texto =
        std::string(static_cast<size_t>(Largura), '0') + acon::TextoNumeroRegional(Valor);
    return texto.substr(texto.size() - static_cast<size_t>(Largura));
}

std::string DiretorioInterface(const std::string& caminhoIni) {
    std::string dir = LerIniCaminho(IniDiretorioInterface.secao, IniDiretorioInterface.chave,
                                    std::nullopt, caminhoIni);
    // An unset directory stays empty, so the writer reports it instead of using the root.
    if (dir.empty()) return "";
    return AcrescentaBarra(dir);
}

}  // namespace tecora
