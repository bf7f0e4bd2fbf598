#include "import/processos.h"

#include <cstdio>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "dbf/tabela.h"
#include "import/clientes.h"
#include "import/comum.h"
#include "import/dados_processo.h"
#include "import/tabelas_dovane.h"
#include "platform/ini.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

using namespace importacao;

namespace {

const std::string kCrLf = "\r\n";
const char* const kLocal = " modImportDados.ImportarProcessos ";
const char* const kSemProcessos = "Não houveram processos para serem importados";
const char* const kSucesso = "Importação bem sucedida";
const char* const kBloqueado =
    "Registro bloqueado por outro usuário no Dovane; fica para a próxima importação";

struct Rejeicao {
    std::string processo, motivo;
};

// A process left for a later run because another user kept its customs record locked: logged
// with the rejections, and counted as a reported problem, so that the exit status tells the
// caller that the run did not do everything.
void adiar(std::vector<Rejeicao>& rejeicoes, const std::string& registro) {
    rejeicoes.push_back({registro, kBloqueado});
    ctx().problemasReportados++;
}

// The client keys of Clientes, for the membership test of each process's importer.
std::unordered_set<int32_t> chavesClientes() {
    RecordsetPtr rs;
    AbrirRs(rs, "select CodigoChave from Clientes order by codigochave", ado::adUseClient,
            ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    std::unordered_set<int32_t> r;
    while (!rs->Eof()) {
        const Variant& v = rs->Fields("CodigoChave").Value();
        if (!v.isNull()) r.insert(v.toLong());
        rs->MoveNext();
    }
    FecharRs(rs);
    return r;
}

Variant valor(ado::Recordset& rs, const std::string& campo) {
    if (rs.Eof() || rs.Bof()) return Variant::null();
    return rs.Fields(campo).Value();
}

std::string divergencia(const std::string& registro, const std::string& cliente,
                        const std::string& codigo) {
    return "Divergência de dados do Dovane no Processo - " + registro + kCrLf +
           "Na Tabela de Processos o Importador é - " + cliente + kCrLf +
           "Na Tabela de Clientes o Importador é - " + codigo + kCrLf + kCrLf +
           "Este Processo não será Importado." + kCrLf +
           "Clique em OK para continuar a Importação dos outros Processos.";
}

// The date limit of a first import of all processes; false when the operator cancels.
bool perguntarData(VbDate& limite) {
    if (ui::MsgBox("Deseja selecionar por data ?", ui::vbYesNo + ui::vbQuestion) != ui::vbYes)
        return true;
    std::string proposta = "01/01/" + VbDate::today().format("yyyy");
    for (;;) {
        std::string resposta = ui::InputBox(
            "Deixe em branco para cancelar a importação de processos, ou"
            " informe a data depois da qual os processos a importar foram criados",
            "Tecora", proposta);
        if (Trim(resposta).empty()) return false;
        if (auto d = parseVbDate(Trim(resposta))) {
            limite = *d;
            return true;
        }
        Aviso("Data invalida");
    }
}

void gravarLog(const std::vector<Rejeicao>& rejeicoes) {
    std::string caminho = DiretorioPrograma() + "Import.log";
    if (ArquivoExiste(caminho)) std::filesystem::remove(caminho);
    for (const auto& r : rejeicoes) {
        int n = AbrirArquivo(caminho, ModoAcrescimo);
        if (std::FILE* f = ArquivoAberto(n)) {
            std::string linha = r.processo + " - " + r.motivo + kCrLf;
            std::fwrite(linha.data(), 1, linha.size(), f);
        }
        FecharArquivo(n);
    }
    if (rejeicoes.empty()) return;
    std::string texto;
    for (size_t i = 0; i < rejeicoes.size() && i < 15; ++i) texto += rejeicoes[i].processo + kCrLf;
    texto += kCrLf + "Verificar " + caminho + kCrLf + kCrLf + "Deseja abrir o arquivo?";
    if (ui::MsgBox(texto, ui::vbYesNo + ui::vbExclamation,
                   "Processos que não puderam ser importados") == ui::vbYes)
        AbrirDocumento(0, caminho);
}

}  // namespace

namespace {

// The staging of the listed processes, fields in this order.
constexpr CampoStaging kCamposProcessos[] = {
    {"CodigoCliente", ado::adVarChar, 6, false}, {"DataAbertura", ado::adDate, 0, true},
    {"Nr_Fatura", ado::adInteger, 0, false},     {"Referencia", ado::adVarChar, 50, true},
    {"Registro", ado::adVarChar, 12, false},     {"Tipo", ado::adVarChar, 50, false},
    {"rrrFla", ado::adVarChar, 1, false},        {"CodFilial", ado::adSingle, 0, false},
};

}  // namespace

void ImportarProcessos(const std::string& cProcesso, bool usarRiregies, bool automatico) {
    Contexto& c = ctx();
    clsCodeBase& cb = c.codeBase();
    RecordsetPtr rsConfig, rsProcessos, rsDados, rsVazia, rsConsig;
    std::vector<Rejeicao> rejeicoes;
    // Success is claimed only by a run that reported no problem: no error box and nothing else
    // that makes the exit status 3.
    const int caixasAntes = ui::CaixasDeErro();
    const int problemasAntes = c.problemasReportados;
    int32_t linha = 0;
    try {
        // Start.
        linha = 10;
        int32_t filial = 1;
        c.codFilial = 1;
        const std::string tabela = usarRiregies ? "Riregies" : "Riregi";
        const std::string nomeTabela = UCase(tabela);
        AbrirRs(rsConfig, "select * from ConfigMirabe", ado::adUseClient, ado::adOpenForwardOnly,
                ado::adLockReadOnly, -1);
        const bool protegido = Verdadeiro(valor(*rsConfig, "AlteracaoDovaneManual"));

        linha = 20;
        VbDate limite{0};
        if (Trim(cProcesso).empty()) {
            AbrirRs(rsVazia, "select registro from processosabertos order by registro",
                    ado::adUseServer, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            bool vazia = rsVazia->Eof();
            FecharRs(rsVazia);
            if (vazia && !perguntarData(limite)) {
                FecharRs(rsConfig);
                return;
            }
        }

        linha = 30;
        CarregaTabelasDovane(cb, c.dirDovane);
        cb.Inicializar();
        MostraMensagem("Montando consulta de Processos");

        // Scan: the processes to check.
        linha = 40;
        SelecionarObrigatoria(cb, nomeTabela, nomeTabela);
        IrTopo(cb);
        const bool tabelaVazia = cb.DBFEof;
        const std::string campoChave = campoChaveRiimpo();
        std::unordered_set<int32_t> chaves = chavesClientes();
        Opcionais opcionais;

        std::vector<std::string> lista;
        const int32_t total = cb.RecordCount();
        int32_t posicao = 0;
        while (!cb.DBFEof) {
            linha = 50;
            if (!cProcesso.empty() && !Buscar(cb, Preenche(cProcesso, 12), "Registro")) {
                FechaMensagem();
                ui::MsgBox("Processo não existe no Dovane", ui::vbExclamation,
                           "Local " + c.dirDovane);
                break;
            }

            linha = 60;
            std::string sigla = CampoAparado(cb, "RSIGLA");
            if (!sigla.empty()) {
                if (opcionais.Selecionar(cb, "FTFILI", "FTFILI") && Buscar(cb, sigla, "FFILIAL")) {
                    double sgf = Numero(Campo(cb, "FILIAL_SGF"));
                    if (sgf == 0) {
                        FechaMensagem();
                        ui::MsgBox("Campo FILIAL_SGF no FTFILI não preenchido no Dovane",
                                   ui::vbExclamation);
                        break;
                    }
                    filial = Variant(sgf).toLong();
                    c.codFilial = Variant(sgf).toInteger();
                }
                SelecionarObrigatoria(cb, nomeTabela, nomeTabela);
            }

            linha = 70;
            std::string registro = AteNulo(Campo(cb, "Registro"));
            MostraMensagem("Consultando Processos - " + registro);
            AtualizaBarra(++posicao, total);
            std::string flag = Campo(cb, "rrrFla");
            if (!cProcesso.empty() || flag == "I" || flag == "T" || flag == "X")
                lista.push_back(Trim(registro));
            if (!cProcesso.empty()) break;
            Pular(cb);
        }

        // Staging of the listed processes.
        linha = 80;
        auto rsImportProcessos = NovoStaging(kCamposProcessos);

        std::string mensagemFinal = tabelaVazia ? kSemProcessos : kSucesso;
        std::vector<std::string> paraDados;
        if (!lista.empty()) {
            linha = 90;
            AbrirRs(rsConsig, "SELECT CONSIGNATARIO FROM CONFIGSOTALU", ado::adUseClient,
                    ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            const bool consignatario = Verdadeiro(valor(*rsConsig, "CONSIGNATARIO"));
            FecharRs(rsConsig);
            int tentativas = 0;

            for (const auto& numero : lista) {
                if (Trim(numero).empty()) continue;
                linha = 100;
                SelecionarObrigatoria(cb, nomeTabela, nomeTabela);
                if (!Buscar(cb, Preenche(numero, 12), "Registro")) continue;
                std::string registro = Trim(AteNulo(Campo(cb, "Registro")));
                MostraMensagem("Verificando Processos encontrados para Importação - " + registro);

                linha = 110;
                if (!BloquearAtual(cb)) {
                    adiar(rejeicoes, registro);
                    continue;
                }
                std::string cliente = Campo(cb, consignatario ? "CONSIG" : "Importador");
                std::string importador = CampoAparado(cb, "IMPORTADOR");

                // Steps 8 to 10 again after each client import.
                bool aceito = false;
                int32_t chave = 0;
                for (;;) {
                    linha = 120;
                    SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
                    if (!Buscar(cb, cliente, "Codigo")) {
                        rejeicoes.push_back({registro, "Cliente : " + Trim(cliente) +
                                                           " nao foi encontrado no dovane"});
                        break;
                    }
                    std::string codigo = CampoAparado(cb, "Codigo");
                    if (codigo != Trim(cliente)) {
                        FechaMensagem();
                        ui::MsgBox(divergencia(registro, Trim(cliente), codigo), ui::vbExclamation);
                        break;
                    }
                    linha = 130;
                    chave = Variant(Numero(Campo(cb, campoChave))).toLong();
                    if (chave != 0 && chaves.count(chave)) {
                        aceito = true;
                        break;
                    }
                    if (tentativas > 1) {
                        FechaMensagem();
                        ui::MsgBox("Não foi possivel importar o cliente " + importador,
                                   ui::vbCritical);
                        break;
                    }
                    linha = 140;
                    ImportarClientes(importador, filial);
                    c.codFilial = Variant(filial).toInteger();
                    ++tentativas;
                    if (cb.CBNumero == 0) throw AreaFechada();
                    chaves = chavesClientes();
                }

                linha = 150;
                SelecionarObrigatoria(cb, nomeTabela, nomeTabela);
                if (aceito && limite.serial != 0) {
                    std::string data = Campo(cb, "Data");
                    std::string motivo;
                    if (Numero(data) == 0) {
                        motivo = "Data em branco";
                    } else {
                        VbDate dataProcesso = Variant(ConverteDataDbf(data)).toDate();
                        if (dataProcesso.serial < limite.serial)
                            motivo = "Fora do período " + limite.format("dd/mm/yyyy") + " / " +
                                     dataProcesso.format("dd/mm/yyyy");
                    }
                    if (!motivo.empty()) {
                        rejeicoes.push_back({registro, motivo});
                        cb.DBFAtualizar("rrrFla", std::string(" "));
                        aceito = false;
                    }
                }

                if (aceito) {
                    linha = 160;
                    NovaLinhaStaging(*rsImportProcessos);
                    rsImportProcessos->Fields("Registro") = Variant(UCase(registro));
                    rsImportProcessos->Fields("CodigoCliente") = Variant(std::to_string(chave));
                    std::string referencia;
                    for (char ch : CampoAparado(cb, "Referencia"))
                        if (ch != '\'') referencia += ch;
                    rsImportProcessos->Fields("Referencia") =
                        Variant(Corta(UCase(Trim(referencia)), 50));
                    if (auto d = DataDbf(Campo(cb, "DataAbert")))
                        rsImportProcessos->Fields("DataAbertura") = Variant(*d);
                    rsImportProcessos->Fields("rrrFla") = Variant(Campo(cb, "rrrFla"));
                    rsImportProcessos->Fields("CodFilial") = Variant(filial);
                    rsImportProcessos->Update();
                }

                linha = 170;
                Desbloquear(cb);
                if (!cProcesso.empty()) break;
            }

            // Export processes of a ZARAZOD installation.
            linha = 180;
            if (c.nota == "ZARAZOD" && !dbf::achaArquivo(c.dirDovane, "FTREGI.DBF").empty()) {
                SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
                IrTopo(cb);
                // With a process number, the export record of that number.
                if (!cProcesso.empty() && !Buscar(cb, Preenche(cProcesso, 12), "REGISTRO"))
                    cb.DBFEof = true;
                while (!cb.DBFEof) {
                    linha = 190;
                    std::string bruto = Campo(cb, "Registro");
                    std::string registro = UCase(Trim(AteNulo(bruto)));
                    MostraMensagem("Consultando Processos de Exportação - " + registro);
                    bool bloqueado = BloquearAtual(cb);
                    linha = 200;
                    bool conhecido = false;
                    RecordsetPtr rsExiste;
                    AbrirRs(
                        rsExiste,
                        "select Registro from ProcessosAbertos where Registro = " + Aspas(registro),
                        ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
                    conhecido = !rsExiste->Eof();
                    FecharRs(rsExiste);
                    if (!conhecido) {
                        SelecionarObrigatoria(cb, nomeTabela, nomeTabela);
                        conhecido = Buscar(cb, Preenche(registro, 12), "REGISTRO");
                        SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
                    }
                    // A known process has nothing left to do, locked or not.
                    if (!bloqueado && !conhecido) adiar(rejeicoes, registro);
                    if (bloqueado && !conhecido) {
                        linha = 210;
                        std::string cliente = Campo(cb, "cliente");
                        std::string referencia = UCase(CampoAparado(cb, "Referencia"));
                        SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
                        std::string motivo;
                        bool caixa = false;
                        int32_t chave = 0;
                        if (!Buscar(cb, cliente, "Codigo")) {
                            motivo = "Cliente : " + Trim(cliente) + " nao foi encontrado no dovane";
                        } else if (CampoAparado(cb, "Codigo") != Trim(cliente)) {
                            FechaMensagem();
                            ui::MsgBox(
                                divergencia(registro, Trim(cliente), CampoAparado(cb, "Codigo")),
                                ui::vbExclamation);
                            caixa = true;
                        } else {
                            chave = Variant(Numero(Campo(cb, campoChave))).toLong();
                            if (chave == 0)
                                motivo = "Cliente : " + Trim(cliente) +
                                         " nao foi enviado para o Sotalu/Mirabe "
                                         "(Riimpo->CodChave =0)";
                            else if (!chaves.count(chave))
                                motivo = "Cliente : " + Trim(cliente) +
                                         " nao existe no Sotalu/Mirabe com o codigo: " +
                                         std::to_string(chave);
                        }
                        SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
                        if (!motivo.empty()) {
                            rejeicoes.push_back({registro, motivo});
                        } else if (!caixa) {
                            linha = 220;
                            std::string fim = registro.size() >= 3
                                                  ? registro.substr(registro.size() - 3)
                                                  : registro;
                            std::string tipo = fim == "BFE"   ? "Exportação"
                                               : fim == "BFC" ? "Pré-Custo"
                                               : fim == "BFN" ? "Nvocc"
                                                              : "";
                            if (!tipo.empty()) {
                                // The process and its data row together: a run cut short
                                // between the two would leave a process that later runs
                                // skip as known, without its data row.
                                BeginTrans();
                                SQLExecute(
                                    "INSERT INTO PROCESSOSABERTOS (REGISTRO, DATAABERTURA, "
                                    "REFERENCIA, TIPO, CODFILIALCLIENTE, CODIGOCLIENTE, SALDO)"
                                    " VALUES(" +
                                    Aspas(registro) + ", " + DataSql(Variant(VbDate::today())) +
                                    ", " + Aspas(referencia) + ", " + Aspas(tipo) + ", " +
                                    std::to_string(filial) + ", " + std::to_string(chave) + ", 0)");
                                PontoDeTeste("exportacao", registro);
                                InserirDadosProc(registro, chave, filial);
                                CommitTrans();
                            }
                        }
                    }
                    linha = 230;
                    Desbloquear(cb);
                    if (!cProcesso.empty()) break;
                    Pular(cb);
                }
            }

            // Writing the staged processes; each row is saved before the next one.
            linha = 240;
            mensagemFinal = rsImportProcessos->RecordCount() == 0 ? kSemProcessos : kSucesso;
            if (rsImportProcessos->RecordCount() > 0) rsImportProcessos->MoveFirst();
            const int32_t totalStaging = rsImportProcessos->RecordCount();
            int32_t n = 0;
            while (!rsImportProcessos->Eof()) {
                linha = 250;
                ado::Recordset& st = *rsImportProcessos;
                std::string numero = AteNulo(TiraNulo(st.Fields("Registro").Value()));
                MostraMensagem("Importando Processos - " + numero);
                AtualizaBarra(++n, totalStaging);
                if (st.Fields("rrrFla").Value().toString() == " ") {
                    st.MoveNext();
                    continue;
                }

                linha = 260;
                AbrirRs(rsProcessos,
                        "select * from ProcessosAbertos where Registro = " + Aspas(numero),
                        ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
                ado::Recordset& p = *rsProcessos;
                if (p.Eof()) {
                    p.AddNew();
                    p.Fields("Registro") = Variant(numero);
                    p.Fields("FATURADO") = Variant(false);
                }
                const Variant& abertura = st.Fields("DataAbertura").Value();
                if (!abertura.isNull()) p.Fields("DataAbertura") = abertura;
                if (Vazio(p.Fields("Saldo").Value())) p.Fields("Saldo") = Variant(int32_t{0});

                linha = 270;
                bool atualizar = !protegido;
                if (!atualizar) {
                    AbrirRs(rsDados,
                            "Select AlteracaoDovane from DadosProcesso Where Registro = " +
                                Aspas(numero),
                            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
                    atualizar = Verdadeiro(valor(*rsDados, "AlteracaoDovane"));
                    FecharRs(rsDados);
                }
                bool faturado = Verdadeiro(p.Fields("FATURADO").Value());

                linha = 280;
                std::string codigoCliente = TiraNulo(st.Fields("CodigoCliente").Value());
                std::string codFilial = NumeroTexto(st.Fields("CodFilial").Value().toDouble());
                if (atualizar && !faturado) {
                    p.Fields("CodigoCliente") = Variant(codigoCliente);
                    p.Fields("CodFilialCliente") = st.Fields("CodFilial").Value();
                    p.Fields("Referencia") = Variant(TiraNulo(st.Fields("Referencia").Value()));
                    p.Fields("Tipo") = Variant(std::string("Importação"));
                    p.Update();
                    SQLExecute("Update Movimentacao Set CodClienteForn = " + codigoCliente +
                               " , CodFilCliente = " + codFilial +
                               " Where Registro = " + Aspas(numero));
                }
                // Saved here, also when no client data changed.
                linha = 290;
                if (p.EditMode() != ado::adEditNone) p.Update();
                PontoDeTeste("processo", numero);
                FecharRs(rsProcessos);
                if (!faturado) paraDados.push_back(numero);
                st.MoveNext();
            }
        }

        linha = 300;
        FecharRs(rsConfig);
        if (!paraDados.empty()) {
            std::vector<std::string> bloqueados;
            ImportarDadosProcessos(paraDados, limite, usarRiregies, automatico, &bloqueados);
            for (const auto& registro : bloqueados) adiar(rejeicoes, registro);
        }
        cb.Commitall();
        cb.Finalizar();

        linha = 310;
        SQLExecute("Delete from processosabertos where registro = ''");
        SQLExecute("Delete from DadosProcesso where registro = ''");
        if (c.tipoBanco == "ACCESS")
            SQLExecute(
                "Delete from DadosProcesso Where Registro not in(Select registro from "
                "ProcessosAbertos)");
        else
            SQLExecute(
                "Delete from DadosProcesso Where not exists (Select registro from "
                "ProcessosAbertos where ProcessosAbertos.Registro = DadosProcesso.Registro)");

        linha = 320;
        FechaMensagem();
        gravarLog(rejeicoes);
        if (cProcesso.empty() && ui::CaixasDeErro() == caixasAntes &&
            c.problemasReportados == problemasAntes)
            ui::MsgBox(mensagemFinal, ui::vbExclamation, "Importar Processos");
    } catch (const AreaFechada&) {
        // The client import has reported its error and closed the work area: nothing more
        // can be read or flagged in this run.
        FechaMensagem();
        try {
            FecharRs(rsProcessos);
            FecharRs(rsDados);
            FecharRs(rsConfig);
        } catch (...) {
        }
    } catch (...) {
        // An export process half written goes back; the error report is not part of it.
        try {
            if (ctx().conexao && ctx().conexao->InTransaction()) RollbackTrans();
        } catch (...) {
        }
        TrataErro(kLocal, linha);
        cb.Commitall();
        cb.Finalizar();
        FechaMensagem();
        try {
            FecharRs(rsProcessos);
            FecharRs(rsDados);
            FecharRs(rsConfig);
        } catch (...) {
        }
    }
}

}  // namespace tecora
