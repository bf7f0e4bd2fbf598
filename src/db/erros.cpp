#include "db/erros.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/dialeto.h"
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

void TrataErro(const std::string& local, int32_t linha) {
    auto [numero, descricao] = erroPendente();
    TrataErro(local, linha, numero, descricao);
}

void TrataErro(const std::string& local, int32_t linha, int32_t numero,
               const std::string& descricao) {
    if (numero == 0) return;
    if (descricao.substr(0, 28) == "Unrecognized database format") {
        if (EstadoConexao() == 1) ctx().conexao->Close();
        FechaMensagem();
        CompactaDados(ArquivoAccess());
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
    ctx().problemasReportados++;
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
    if (EstadoConexao() != 1) return;
    VbDate agora = VbDate::now();
    SQLExecute(
        "Insert into HISTORICO (DATA, HORA, MICRO, USUARIO, DESCRICAO, SISTEMA) Values "
        " ( " +
            DataSql(Variant(VbDate::today()).toString()) + ", " +
            Delimita(agora.format("hh:nn:ss")) + ", " + Aspas(NomeComputador()) + ", " +
            Aspas(ctx().usuario) + ", " + Aspas(semAspas(TiraNulo(m))) + ", " +
            Aspas(std::string(NomePrograma) + " - " + VersaoSistema()) + ")",
        ctx().registrosAfetados, -1);
    ++ctx().contagem.historico;
}

void Aviso(std::string mensagem) {
    std::string prefixo;
    if (Variant(LerIni("Dados", "NomeMsg", std::string("True"))).toBool()) {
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
