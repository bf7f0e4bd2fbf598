// ACON2000_LANCAMENTOS: the payables pending integration as the payables interface file; the
// exported movements are then marked as integrated.
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/execucao.h"
#include "db/procedimentos.h"
#include "db/texto.h"
#include "export/acon_comum.h"
#include "export/arquivo_interface.h"
#include "export/interface_acon.h"
#include "platform/ui.h"

namespace tecora {

namespace {

using acon::FalhaItem;

const char* const Rotina = "GerarArquivo_ACON2000_LANCAMENTOS";

// Firebird refuses IN lists of more than 1,500 values; the marks go out in batches of this
// size, all inside one transaction.
constexpr size_t LoteMarcacao = 1000;

class Lancamentos {
  public:
    Lancamentos(Execucao& ex, const std::string& caminhoIni)
        : ex(ex), caminhoIni_(caminhoIni), complementares_(ex) {}
    void executar();

  private:
    Execucao& ex;
    std::string registro(ado::Recordset& rs);
    void marcaExportados();
    void limpaHistorico(const std::string& sql);

    std::string caminhoIni_;
    std::string arquivo_;
    std::vector<std::string> exportados_;
    // Clean-ups already run: a second identical delete in the same run finds nothing, since
    // the rows it matches are only written when that same party or movement fails.
    std::unordered_set<std::string> limpezas_;
    acon::Complementares complementares_;
    double contador_ = 0;
    int32_t linha_ = 0;
    int16_t codTerceiro_ = 0;
    RecordsetPtr rsSelecao_, rsAux_;
};

std::string Lancamentos::registro(ado::Recordset& rs) {
    std::vector<std::string> f(76);
    f[0] = "72";
    f[1] = "L";
    f[2] = "210";
    f[3] = "C";

    const std::string codigo = acon::NumeroSql(rs.Fields("CODIGO").Value());
    const std::string registro = TiraNulo(rs.Fields("REGISTRO").Value());
    const std::string descricao = TiraNulo(rs.Fields("DESCRICAO").Value());
    const Variant& codConta = rs.Fields("CODPLANOCONTAS").Value();

    linha_ = 41;
    std::string parte;
    bool terceiro = ValorNumerico(codConta) == codTerceiro_;
    if (terceiro) {
        AbrirRs(
            ex, rsAux_,
            std::string("SELECT TERCEIROS.CODIGO From TERCEIROS INNER JOIN LANCTERCEIRIZADOS ON ") +
                "(TERCEIROS.CODIGO = LANCTERCEIRIZADOS.CODTERCEIRO)" +
                " WHERE LANCTERCEIRIZADOS.CODIGO = " +
                acon::NumeroSql(rs.Fields("LANCTERC").Value()),
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        parte = rsAux_->Eof() ? "0" : acon::NumeroSql(rsAux_->Fields("CODIGO").Value());
        FecharRs(rsAux_);
    } else {
        parte = acon::NumeroSql(rs.Fields("CodFornecServico").Value());
    }
    const std::string tabela = terceiro ? "TERCEIRIZADOS" : "FORNECEDORES";

    linha_ = 42;
    const std::string semParte =
        "Não foi vinculado um fornecedor ao lançamento " + codigo + " - " + descricao;
    if (parte == "0") throw FalhaItem{semParte};
    limpaHistorico("DELETE FROM HISTINTEGRACAO WHERE INTEGRACAO = " + Aspas(ex, acon::Integracao) +
                   " AND DESCRICAO = " + Aspas(ex, semParte) +
                   " AND REGISTRO = " + Aspas(ex, registro));

    linha_ = 43;
    const std::string rotulo = terceiro ? "Terceirizado Código " : "Fornecedor Código ";
    std::string vinculo =
        TiraNulo(ConsultaVinculos(ex, acon::Integracao, tabela, parte, 0, 0, Vinculo::Consultar, "",
                                  VinculoAusente::NaoPerguntar));
    if (vinculo == "0") {
        std::string nome = TiraNulo(ConsultaDados(ex, terceiro ? "TERCEIROS" : "FORNECEDORES", 1,
                                                  Variant(ValorNumerico(Variant(parte)))));
        throw FalhaItem{"Não foi encontrado Vinculo para o " + rotulo + parte + " - " + nome};
    }
    // The code is followed by " - " in every message, so supplier 2 does not clear the rows
    // of suppliers 20, 21, ... whose links are still missing.
    limpaHistorico("DELETE FROM HISTINTEGRACAO WHERE INTEGRACAO = " + Aspas(ex, acon::Integracao) +
                   " AND DESCRICAO like '%" + rotulo + parte + " - %'");
    acon::VerificaCampo(vinculo, "o vínculo do " + rotulo + parte);

    linha_ = 44;
    f[4] = vinculo;
    f[6] = "I";
    f[7] = codigo;
    f[8] = PreencheZeros(5, contador_);
    f[9] = acon::DataComSeculo(rs.Fields("DATAEMISSAO").Value());
    f[11] = "BRL";
    f[12] = "0";
    std::string referencia = TiraNulo(rs.Fields("REFERENCIA").Value());
    for (char& c : referencia)
        if (c == ',' || c == '\r' || c == '\n') c = ' ';
    f[14] = referencia;
    const std::string complementar = complementares_(registro);
    f[19] = (complementar.empty() ? registro : complementar) + "00";
    acon::VerificaCampo(f[19], "o número do processo " + registro);

    linha_ = 45;
    if (contador_ != 0) {
        double opcional = ValorNumerico(rs.Fields("CODIGOOPCIONAL").Value());
        if (opcional == 0)
            throw FalhaItem{"Não foi encontrado Codigo Opcional para o Plano de Contas " +
                            acon::NumeroSql(codConta) + " - " + descricao};
        f[21] = PreencheZeros(3, opcional);
    }

    linha_ = 46;
    f[22] = acon::TextoValor(std::fabs(ValorNumerico(rs.Fields("VALOR").Value())));
    f[23] = "0";
    f[24] = "2";
    f[25] = "2";
    f[27] = "0";
    f[28] = "0";
    f[29] = "0";
    f[31] = "NCD (RAVIK)";

    linha_ = 47;
    const Variant& filialCampo = rs.Fields("CODFILIAL").Value();
    int16_t filial = filialCampo.isNull() ? int16_t{0} : filialCampo.toInteger();
    std::string vinculoFilial =
        TiraNulo(ConsultaVinculos(ex, acon::Integracao, "FILIAIS", std::to_string(filial), filial,
                                  0, Vinculo::Consultar, "", VinculoAusente::Perguntar));
    if (vinculoFilial == "0")
        throw FalhaItem{"Não foi encontrado Vinculo para a Filial de Código " +
                        std::to_string(filial)};
    acon::VerificaCampo(vinculoFilial, "o vínculo da Filial de Código " + std::to_string(filial));
    f[43] = vinculoFilial;
    f[47] = acon::DataHoje();
    f[48] = "RAVIK INTF";
    f[49] = acon::HoraAgora();
    return acon::MontaRegistro(f);
}

void Lancamentos::limpaHistorico(const std::string& sql) {
    if (limpezas_.insert(sql).second) SQLExecute(ex, sql);
}

void Lancamentos::marcaExportados() {
    for (size_t inicio = 0; inicio < exportados_.size(); inicio += LoteMarcacao) {
        size_t fim = std::min(exportados_.size(), inicio + LoteMarcacao);
        std::string lista;
        for (size_t i = inicio; i < fim; ++i) lista += (i == inicio ? "" : ", ") + exportados_[i];
        SQLExecute(
            ex, "UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'N' WHERE CODIGO IN ( " + lista + ") ");
    }
}

void Lancamentos::executar() {
    std::optional<acon::ArquivoInterface> saida;
    bool emTransacao = false, trabalho = false;
    try {
        linha_ = 10;
        const std::string diretorio = DiretorioInterface(caminhoIni_);
        codTerceiro_ = CodigoProcedimento(ex, "Pagamento para terceiro");
        // A file an earlier run recorded as sent goes out before anything of this one.
        linha_ = 15;
        acon::ConcluiArquivosPendentes(ex, diretorio);

        // The run's history, log and clean-up rows share one transaction, committed before the
        // file is written and also when a run-time error ends the job, so they stay as if each
        // had been committed alone, without a commit per statement.
        BeginTrans(ex);
        trabalho = true;
        linha_ = 20;
        AbrirRs(ex, rsSelecao_,
                "SELECT PROCESSOSABERTOS.REGISTRO, MOVIMENTACAO.VALOR, CLIENTES.CODFILIAL, "
                "PROCESSOSABERTOS.REFERENCIA, MOVIMENTACAO.CodFornecServico"
                ", MOVIMENTACAO.CODIGO, MOVIMENTACAO.CODPLANOCONTAS, MOVIMENTACAO.DATAEMISSAO, "
                "PLANOCONTAS.DESCRICAO, PLANOCONTAS.CODIGOOPCIONAL"
                ", MOVIMENTACAO.LANCTERC FROM PROCESSOSABERTOS INNER JOIN DADOSPROCESSO ON "
                "(PROCESSOSABERTOS.REGISTRO = DADOSPROCESSO.REGISTRO) INNER JOIN CLIENTES ON"
                " (PROCESSOSABERTOS.CODFILIALCLIENTE = CLIENTES.CODFILIAL) AND "
                "(PROCESSOSABERTOS.CODIGOCLIENTE = CLIENTES.CODIGOCHAVE)"
                " INNER JOIN MOVIMENTACAO ON (PROCESSOSABERTOS.REGISTRO = MOVIMENTACAO.REGISTRO) "
                "INNER JOIN PLANOCONTAS ON (MOVIMENTACAO.CODPLANOCONTAS = PLANOCONTAS.CODIGO)"
                " Where MOVIMENTACAO.FLAG_INTEGRACAO = 'S' AND PLANOCONTAS.TIPO = 'P'",
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        arquivo_.clear();
        exportados_.clear();

        ado::Recordset& rs = *rsSelecao_;
        while (!rs.Eof()) {
            linha_ = 30;
            std::string registros;
            try {
                contador_ = 0;
                registros += registro(rs);
                contador_ += 1;
                registros += registro(rs);
                exportados_.push_back(acon::NumeroSql(rs.Fields("CODIGO").Value()));
                arquivo_ += registros;
            } catch (const FalhaItem& falha) {
                linha_ = 50;
                acon::GravaHistorico(ex, falha.mensagem, TiraNulo(rs.Fields("REGISTRO").Value()));
            }
            rs.MoveNext();
            ui::DoEvents();
        }
        FecharRs(rsSelecao_);

        linha_ = 60;
        CommitTrans(ex);
        trabalho = false;
        if (arquivo_.empty()) return;
        saida.emplace(ex, diretorio, "RVKAP", VbDate::now());
        saida->preparar(arquivo_ + "\r\n");

        // The marks and the file's record saying "sent" are committed together while the file
        // still has its temporary name; the name follows. A stop in between leaves a record by
        // which the next run publishes the file: no movement is marked without being in a
        // file, and none is in two.
        linha_ = 70;
        BeginTrans(ex);
        emTransacao = true;
        marcaExportados();
        saida->confirmar();
        linha_ = 80;
        CommitTrans(ex);
        emTransacao = false;
        ex.relatorio.contagem.movimentosMarcados += static_cast<int>(exportados_.size());
        linha_ = 90;
        saida->publicar();
        saida->contar(arquivo_);
    } catch (...) {
        acon::EncerraJobComErro(ex, Rotina, linha_, trabalho, emTransacao,
                                saida ? &*saida : nullptr, {&rsAux_, &rsSelecao_});
    }
}

}  // namespace

void GerarArquivo_ACON2000_LANCAMENTOS(Execucao& ex, const std::string& caminhoIni) {
    Lancamentos job(ex, caminhoIni);
    job.executar();
}

}  // namespace tecora
