#include "db/erros.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "db/banco.h"
#include "db/configuracao.h"
#include "db/dialeto.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ini.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

// Number and description of the exception being handled, as VB's Err would hold them.
std::pair<int32_t, std::string> erroPendente() {
    try {
        if (auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const VbError& e) {
        return {e.numero(), e.descricao()};
    } catch (const std::bad_alloc&) {
        return {vberr::OutOfMemory, descricaoVb(vberr::OutOfMemory)};
    } catch (const std::exception& e) {
        return {vberr::InternalError, e.what()};
    } catch (...) {
        return {vberr::InternalError, descricaoVb(vberr::InternalError)};
    }
    return {0, ""};
}

std::string semAspas(std::string s) {
    std::string r;
    for (char c : s)
        if (c != '"' && c != '\'') r += c;
    return r;
}

}  // namespace

void TrataErro(Execucao& ex, const std::string& local, int32_t linha) {
    auto [numero, descricao] = erroPendente();
    TrataErro(ex, local, linha, numero, descricao);
}

void TrataErro(Execucao& ex, const std::string& local, int32_t linha, int32_t numero,
               const std::string& descricao) {
    if (numero == 0) return;
    // The repair rewrites the database file, which a dry run must leave as it is.
    if (descricao.substr(0, 28) == "Unrecognized database format" && !ex.ensaio) {
        if (EstadoConexao(ex) == 1) ex.conexao->Close();
        FechaMensagem();
        CompactaDados(ex, ArquivoAccess());
        ui::MsgBox("O banco de dados foi reparado com sucesso\rO sistema será fechado.",
                   ui::vbExclamation);
        FechaJanelas();
        std::exit(1);
    }
    if (numero == 32755) return;
    std::string d = descricao;
    for (auto& c : d)
        if (c == '\n') c = ' ';
    std::string m = "Ocorreu o erro " + std::to_string(numero) + " - " + d + " em " + local +
                    " na linha " + std::to_string(linha);
    FechaMensagem();
    ex.relatorio.Erro();
    switch (numero) {
        case 438:
        case 480:
        case 482:
            ui::MsgBox(m, ui::vbCritical);
            return;
        case 484:
            ui::MsgBox(
                "Não foi ler as configurações da Impressora. \r\nVerifique se a "
                "impressora esta ligada ou Selecionada Corretamente.",
                ui::vbInformation);
            return;
        default:
            ui::MsgBox(m, ui::vbCritical);
    }
    if (EstadoConexao(ex) != 1) return;
    VbDate agora = VbDate::now();
    std::string insercao =
        "Insert into HISTORICO (DATA, HORA, MICRO, USUARIO, DESCRICAO, SISTEMA) Values "
        " ( " +
        DataSql(ex, Variant(VbDate::today()).toString()) + ", " +
        Delimita(ex, agora.format("hh:nn:ss")) + ", " + Aspas(ex, NomeComputador()) + ", " +
        Aspas(ex, ex.usuario) + ", " + Aspas(ex, semAspas(TiraNulo(m))) + ", " +
        Aspas(ex, std::string(NomePrograma) + " - " + VersaoSistema()) + ")";
    // The box has told the operator; a log row the database refuses (a missing table, a lost
    // connection) must not escape from the error handler and end the program abnormally.
    try {
        SQLExecute(ex, insercao);
        // Inside a transaction the row is kept, so that a rollback of the failed work writes it
        // again.
        ex.contarHistorico(false, insercao);
    } catch (const VbError&) {
    }
}

void Aviso(std::string mensagem) {
    std::string prefixo;
    if (Variant(LerIni(IniNomeMensagem.secao, IniNomeMensagem.chave, std::string("True")))
            .toBool()) {
        std::string nome = UsuarioStatus();
        // Without a user name there is nobody to address (this program has no login).
        prefixo = UCase(nome) == "ADMIN" || Trim(nome).empty() ? "" : nome + ", ";
    }
    if (!Vazio(prefixo) && !mensagem.empty()) {
        size_t n = 1;
        while (n < mensagem.size() && (static_cast<unsigned char>(mensagem[n]) & 0xC0) == 0x80) ++n;
        mensagem = LCase(mensagem.substr(0, n)) + mensagem.substr(n);
    }
    ui::MsgBox(prefixo + mensagem, ui::vbExclamation);
}

}  // namespace tecora
