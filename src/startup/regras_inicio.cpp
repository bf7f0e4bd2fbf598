/*
 * Checks an installation's INI file against what start-up needs before it opens the database, and
 * returns each broken rule as a FalhaInicio in the order start-up meets them. A missing file stops
 * the list at once. Otherwise the installation lock, the VERSAO key, the length of the path keys
 * and the database keys are checked in turn, and every failure is kept. Each failure carries both
 * what start-up shows (mensagem, titulo, numero) and the check's line (texto), so Executar can end
 * on the first failure while the check reports them all.
 */
#include "startup/regras_inicio.h"

#include <cstdio>
#include <optional>

#include "db/banco.h"
#include "db/configuracao.h"
#include "db/texto.h"
#include "platform/ini.h"
#include "platform/vb.h"

namespace tecora {

namespace {

// Appended to start-up's box texts, so each fatal box ends by saying the program will close.
const std::string kFechado = "\r\nO sistema será fechado.";

std::string tituloVersao() { return std::string(NomePrograma) + " - " + VersaoTexto(); }

// A key that names a file or folder, taken as start-up takes it: longer than 127 characters is
// refused (LerIniCaminho raises the error start-up reports at that step).
std::optional<FalhaInicio> caminho(const std::string& ini, const ChaveIni& chave, const char* item,
                                   int32_t linha) {
    try {
        LerIniCaminho(chave.secao, chave.chave, std::nullopt, ini);
        return std::nullopt;
    } catch (const VbError& e) {
        // numero and mensagem come from the raised error, so start-up reports it through TrataErro
        // rather than a box of its own; the step stays the caller's (60 or 70).
        FalhaInicio f;
        f.item = item;
        f.linha = linha;
        f.numero = e.numero();
        f.mensagem = e.descricao();
        f.texto = e.descricao() + ": use um caminho mais curto; os jobs terminam com status 1";
        return f;
    }
}

}  // namespace

std::vector<FalhaInicio> FalhasDeInicio(const std::string& ini, ModoTrava modo,
                                        TravaInstalacao& trava) {
    std::vector<FalhaInicio> falhas;
    std::string razao;
    // razao receives the platform's reason when the file is not found; its carriage returns become
    // ": " so it fits on the check's single line.
    if (!ArquivoExiste(ini, false, &razao)) {
        FalhaInicio f;
        f.item = ItemIni;
        f.linha = 30;
        f.mensagem = "Não foi encontrado o arquivo MIRABE.INI" + kFechado;
        f.titulo = tituloVersao();
        f.texto = "Não foi encontrado o arquivo " + ini +
                  ": informe o caminho do MIRABE.INI da instalação";
        if (!razao.empty()) f.texto += " (" + Replace(razao, "\r", ": ") + ")";
        falhas.push_back(f);
        // Every later rule reads this file, so nothing more is checked.
        return falhas;
    }

    // One run per installation: the lock is named after the INI file. The check looks at the
    // lock's place by the same rules as the taking, without creating or locking anything.
    if (modo != ModoTrava::Ignorar) {
        std::string motivo;
        // Obtida means no problem: a free lock under Examinar leaves it, so no failure is added.
        EstadoTrava t = EstadoTrava::Obtida;
        FalhaInicio f;
        f.item = ItemTrava;
        f.linha = 35;
        if (modo == ModoTrava::Tomar) {
            t = trava.Adquirir(ini);
            motivo = trava.Motivo();
        } else {
            ExameTrava e = ExaminarTrava(ini);
            motivo = e.texto;
            if (e.situacao == ExameTrava::EmUso) t = EstadoTrava::OutraInstancia;
            if (e.situacao == ExameTrava::Impedida) t = EstadoTrava::Indisponivel;
            // A lock file to be replaced is only a warning (status 3). It is pushed before the
            // state checks and leaves the state at Obtida.
            if (e.situacao == ExameTrava::Substituir) {
                // Runs go on; the next one replaces the file.
                f.status = 3;
                f.texto = e.arquivo + ": " + e.texto;
                falhas.push_back(f);
            }
        }
        // A lock held elsewhere gets status 4 and no mensagem: Executar ends with
        // SaidaOutraInstancia without showing a box.
        if (t == EstadoTrava::OutraInstancia) {
            f.status = 4;
            f.texto =
                "outra execução desta instalação está em andamento: um job iniciado agora "
                "termina com status 4";
            falhas.push_back(f);
        } else if (t == EstadoTrava::Indisponivel) {
            f.mensagem =
                "Não foi possível garantir uma única execução do Tecora nesta "
                "instalação.\r\n" +
                motivo + kFechado;
            f.titulo = tituloVersao();
            // A period is added only when the reason has text and does not already end in one: "x"
            // becomes "x. Corrija ...".
            f.texto = motivo + (motivo.empty() || motivo.back() == '.' ? "" : ".") +
                      " Corrija [TECORA] DIRETORIO_TRAVA ou remova o que ocupa o lugar "
                      "da trava; enquanto isso, os jobs terminam com status 1.";
            falhas.push_back(f);
        }
    }

    std::string esperada = LerIni(IniVersao.secao, IniVersao.chave, std::nullopt, ini);
    if (esperada != VersaoTexto()) {
        FalhaInicio f;
        f.item = ItemIni;
        f.linha = 40;
        f.mensagem = "VERSAO DO TECORA DESATUALIZA.\r\nVERSAO ATUAL: " + VersaoTexto() +
                     "\r\nVERSAO ESPERADA: " + esperada;
        f.texto = ini + ": VERSAO=" + esperada + ", mas este programa é a versão " + VersaoTexto() +
                  ": ajuste [TECORA] VERSAO ou instale a versão esperada";
        falhas.push_back(f);
    }

    if (auto f = caminho(ini, IniDovane, ItemChaves, 60)) falhas.push_back(*f);

    // What the database opening reads from the INI (AbrirDB, step 70).
    std::string tipo = UCase(Trim(GetPrivateProfileString("Dados", "DATABASE", "FIREBIRD", ini)));
    // An absent DATABASE key counts as FIREBIRD, and an unknown type adds no failure here. The
    // Access path key matters only when ArquivoAccess() gives no file.
    if (tipo == "FIREBIRD" || tipo == "SQLSERVER") {
        if (auto f = caminho(ini, IniServidor, ItemConexao, 70)) falhas.push_back(*f);
    } else if (tipo == "ACCESS" && ArquivoAccess().empty()) {
        if (auto f = caminho(ini, IniArquivoAccess, ItemConexao, 70)) falhas.push_back(*f);
    }
    if (tipo == "FIREBIRD") {
        std::string pwdb = Trim(GetPrivateProfileString("DADOS", "PWDB", "FALSE", ini));
        try {
            // Only the parse matters: a value that is neither boolean nor numeric raises VbError,
            // which becomes the failure.
            Variant(pwdb).toBool();
        } catch (const VbError& e) {
            FalhaInicio f;
            f.item = ItemConexao;
            f.linha = 70;
            f.numero = e.numero();
            f.mensagem = e.descricao();
            f.texto = "[DADOS] PWDB=" + pwdb +
                      " não é TRUE, FALSE nem número: corrija o INI; os jobs terminam com status 1";
            falhas.push_back(f);
        }
    }
    return falhas;
}

}  // namespace tecora
