/*
 * Holds the table of INI keys the program reads and formats it into the wrapped usage text.
 * LerConfiguracao reads into Execucao the settings that start-up needs before connecting. It
 * upper-cases tipoBanco, which the connection and SQL dialect code compare against "ACCESS",
 * "FIREBIRD" and "SQLSERVER".
 */
#include "db/configuracao.h"

#include "db/texto.h"
#include "platform/ini.h"

namespace tecora {

// The table is a function-local static, built once on the first call.
const std::vector<ChaveIni>& ChavesIni() {
    static const std::vector<ChaveIni> chaves = {
        IniVersao,           IniDiretorioTrava, IniTipoBanco,          IniDovane,
        IniServidor,         IniArquivoAccess,  IniDiretorioInterface, IniNomeMensagem,
        IniSenhaAlternativa, IniUsuarioBanco,   IniSenhaBanco,         IniDespesasVigilux};
    return chaves;
}

std::string TextoChavesIni(size_t largura) {
    // One "[Secao] A, B" part per section, in the table's order; sections differing only in
    // case are one section of the file.
    std::vector<std::string> partes;
    std::string secao;
    for (const ChaveIni& c : ChavesIni()) {
        // The comparison ignores case, so the adjacent "Dados" and "DADOS" entries form one part.
        // A section that reappears after a different one starts a new part.
        if (UCase(c.secao) != UCase(secao)) {
            partes.push_back(std::string("[") + c.secao + "] " + c.chave);
            secao = c.secao;
        } else {
            partes.back() += std::string(", ") + c.chave;
        }
    }
    std::string texto, linha = "Chaves do INI lidas:";
    for (size_t i = 0; i < partes.size(); ++i) {
        std::string parte = partes[i] + (i + 1 < partes.size() ? ";" : ".");
        // Within a part, a line breaks after a comma.
        size_t inicio = 0;
        while (inicio < parte.size()) {
            size_t fim = parte.find(", ", inicio);
            // Each piece keeps its trailing comma (fim + 1), and the next search starts after the
            // ", " (fim + 2).
            std::string pedaco = fim == std::string::npos ? parte.substr(inicio)
                                                          : parte.substr(inicio, fim + 1 - inicio);
            // A line breaks when the blank plus the piece would pass largura. The new line starts
            // with " ", so with the joining blank it is indented by two. A piece longer than
            // largura still takes a line of its own.
            if (linha.size() + 1 + pedaco.size() > largura) {
                texto += linha + "\n";
                linha = " ";
            }
            linha += " " + pedaco;
            inicio = fim == std::string::npos ? parte.size() : fim + 2;
        }
    }
    return texto + linha + "\n";
}

void LerConfiguracao(Execucao& ex, int32_t& linha) {
    linha = 50;
    // The back end defaults to FIREBIRD when the key is absent; TiraNulo runs before UCase.
    ex.tipoBanco = UCase(TiraNulo(
        LerIni(IniTipoBanco.secao, IniTipoBanco.chave, std::string("FIREBIRD"), ex.caminhoIni)));
    linha = 60;
    // AcrescentaBarra ensures the path ends in a separator, so file names can be appended to it.
    ex.dirDovane = AcrescentaBarra(
        LerIniCaminho(IniDovane.secao, IniDovane.chave, std::nullopt, ex.caminhoIni));
    ex.despesasVigilux =
        LerIni(IniDespesasVigilux.secao, IniDespesasVigilux.chave, std::nullopt, ex.caminhoIni);
}

}  // namespace tecora
