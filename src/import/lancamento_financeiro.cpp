#include "import/lancamento_financeiro.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ambiente.h"
#include "platform/ini.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

const char* const LocalGravaLancto = " Mirabe.modImportDados.GravaLancto ";
const char* const LocalDocumentos = " Sotalu.modRotinas.GravaDocumentosAnexos ";

// VB's number-to-text for SQL: invariant, with a decimal point.
std::string numero(double v) { return Variant(v).toString(); }
std::string numero(int64_t v) { return std::to_string(v); }

bool colisao(int32_t n) { return n == ado::adErrUnspecified || n == ado::adErrStatement; }

// Codes whose movements name the service supplier in the "KN" installation.
bool fornecedorServico(int32_t cod) {
    return cod == 12 || cod == 13 || cod == 62 || cod == 63 || cod == 64 || cod == 74;
}

}  // namespace

void AtualizaSaldoConta(Execucao& ex, int16_t CodConta, double Valor,
                        const std::optional<VbDate>& DataBaixa) {
    // Two decimals, a half to the even digit (VB's Round).
    double v = std::nearbyint(Valor * 100.0) / 100.0;
    std::string sql = "Update ContasBancarias Set Saldo = Saldo + " + numero(v) +
                      " Where Codigo = " + numero(int64_t{CodConta});
    if (DataBaixa)
        sql +=
            " AND ( (Not (DataSaldo is null) AND DataSaldo <= " + DataSql(ex, Variant(*DataBaixa)) +
            ") OR (DataSaldo is null) )";
    int32_t afetados = 0;
    SQLExecute(ex, sql, afetados, ado::adExecuteNoRecords);
    if (!DataBaixa && afetados != 1) ui::MsgBox("Houve um problema na atualização do saldo!");
}

void GravaDocumentosAnexos(Execucao& ex, int32_t Codigo, OrigemCodigo Origem,
                           int32_t CodPlanoContas, const std::string& Registro) {
    int32_t linha = 0;
    RecordsetPtr padrao, anexos;
    try {
        linha = 10;
        AbrirRs(ex, padrao,
                "Select * from DocumentosPadrao Where CodPlanoContas = " +
                    numero(int64_t{CodPlanoContas}),
                ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
        while (!padrao->Eof()) {
            linha = 20;
            std::string nome = padrao->Fields("Nome_Documento").Value().toString();
            // The row is stored with its first 50 characters; look for what would be stored,
            // so a long name is not added again on every posting.
            std::string descricao = Trim(nome.substr(0, 50));
            AbrirRs(ex, anexos,
                    "Select * from DocumentosAnexos Where Registro = " + Aspas(ex, Registro) +
                        " and Descricao = " + Aspas(ex, descricao),
                    ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
            if (anexos->Bof() && anexos->Eof()) {
                linha = 30;
                anexos->AddNew();
                anexos->Fields("Registro") = Variant(Registro);
                anexos->Fields("Descricao") = Variant(descricao);
                anexos->Fields(Origem == OrigemCodigo::Movimentacao ? "LancSotalu" : "Lancamento") =
                    Variant(Codigo);
                anexos->Update();
            }
            linha = 40;
            FecharRs(anexos, true);
            padrao->MoveNext();
        }
        FecharRs(padrao, true);
    } catch (...) {
        TrataErro(ex, LocalDocumentos, linha);
    }
}

bool GravaLancto(Execucao& ex, int32_t CodPlanoContas, std::string& Valor, int16_t CodigoCliente,
                 int16_t CodFilialCliente, const std::string& Registro, Pagador PagoPor,
                 const std::string& DataLancto) {
    auto& c = ex;
    const bool PagoPeloCliente = PagoPor == Pagador::Cliente;
    int32_t linha = 0;
    // What is already written decides where a retry resumes, so nothing is written twice.
    bool movimentoGravado = false, lancamentoGravado = false, saldoAtualizado = false;
    // Within the movement too: a retry after the client's balance moved (a lock met by the
    // process's update) must neither insert the movement again nor move that balance twice.
    bool movimentoInserido = false, saldoClienteAtualizado = false;
    int tentativas = 0;
    int32_t CodMov = 0;
    double negativo = 0;
    int16_t CodConta = 1;
    bool contaAtualizada = false;
    std::string registro = Aspas(ex, UCase(Registro));
    const Variant registroParametro(UCase(Registro));
    const Variant dataParametro = DataParametro(Variant(DataLancto));
    try {
        linha = 10;
        negativo = ValorNumerico(Variant(Trim(Valor))) * -1;
        Valor = numero(negativo);
    } catch (...) {
        TrataErro(ex, LocalGravaLancto, linha);
        return false;
    }
    for (;;) {
        try {
            if (!movimentoGravado) {
                linha = 20;
                if (!movimentoInserido) CodMov = UltCodPakiro(ex, "Movimentacao", "Codigo");
                if (CodMov <= 0) return false;  // the lookup reported its error
                linha = 30;
                Variant conta = ConsultaDados(ex, "CONFIGMIRABE", 2, Variant(), "CODCONTA");
                CodConta = Vazio(conta) ? int16_t{1} : conta.toInteger();
                if (CodConta == 0) CodConta = 1;
                linha = 40;
                bool kn = c.nota == "KN";
                // With parameters: one statement for every posting of the run, prepared once.
                std::string sql =
                    "INSERT INTO Movimentacao ( Codigo, DataMovto, NatOperacao, CodPlanoContas, "
                    "Registro, DataEmissao, DataVencimento, Valor, CodConta, Usuario,  "
                    "CodClienteForn, CodFilCliente, ";
                if (kn) {
                    sql += "FLAG_INTEGRACAO, ";
                    if (fornecedorServico(CodPlanoContas)) sql += "CODFORNECSERVICO, ";
                }
                sql += " FilialLancto)  VALUES ( ?, ?, 'Pagamento' , ?, ?, ?, ?, ?, ?, ?, ?, ?, ";
                std::vector<Variant> valores = {Variant(CodMov),
                                                dataParametro,
                                                Variant(CodPlanoContas),
                                                registroParametro,
                                                dataParametro,
                                                dataParametro,
                                                Variant(negativo),
                                                Variant(CodConta),
                                                Variant(Trim(c.usuario)),
                                                Variant(CodigoCliente),
                                                Variant(CodFilialCliente)};
                if (kn) {
                    sql += "'S', ";
                    if (fornecedorServico(CodPlanoContas)) sql += "2, ";
                }
                sql += "?) ";
                valores.push_back(Variant(CodFilialCliente));
                if (!PagoPeloCliente) {
                    linha = 50;
                    if (!movimentoInserido) {
                        SQLExecute(ex, sql, valores);
                        CodigoGravado(ex, "Movimentacao", "Codigo", CodMov);
                    }
                    movimentoInserido = true;
                    linha = 60;
                    if (!saldoClienteAtualizado)
                        SQLExecute(
                            ex,
                            "UPDATE Clientes SET Saldo = Saldo + ? WHERE CodigoChave = ? AND "
                            "CodFilial = ?",
                            {Variant(negativo), Variant(CodigoCliente), Variant(CodFilialCliente)});
                    saldoClienteAtualizado = true;
                    linha = 70;
                    SQLExecute(ex,
                               "UPDATE ProcessosAbertos SET Saldo = Saldo + ? WHERE Registro = ?",
                               {Variant(negativo), registroParametro});
                    movimentoGravado = true;
                    linha = 80;
                    GravaDocumentosAnexos(ex, CodMov, OrigemCodigo::Movimentacao, CodPlanoContas,
                                          Registro);
                }
            }
            if ((PagoPeloCliente || c.baixaDireta) && !lancamentoGravado) {
                linha = 90;
                int32_t CodLanc = UltCodPakiro(ex, "Lancamentos", "Codigo");
                if (CodLanc <= 0) return false;
                linha = 100;
                SQLExecute(
                    ex,
                    "Insert Into Lancamentos (Codigo, Registro, Lancamento, CodPlanoContas, Data, "
                    "Valor,  PagtoComissaria, CPMF ) Values ( ?, ?, ?, ?, ?, ?, ?, 0 )",
                    {Variant(CodLanc), registroParametro,
                     Variant(PagoPeloCliente ? int32_t{0} : CodMov), Variant(CodPlanoContas),
                     dataParametro, Variant(negativo),
                     Variant(PagoPeloCliente ? int32_t{0} : int32_t{-1})});
                CodigoGravado(ex, "Lancamentos", "Codigo", CodLanc);
                lancamentoGravado = true;
            }
            if (c.nota == "KN" && !PagoPeloCliente) {
                linha = 110;
                SQLExecute(ex, "Update movimentacao set databaixa = " +
                                   DataSql(ex, Variant(VbDate::today())) +
                                   " where codigo = " + numero(int64_t{CodMov}));
                linha = 120;
                RecordsetPtr conta;
                AbrirRs(ex, conta,
                        "Select * from ContasBancarias Where Codigo = " + numero(int64_t{CodConta}),
                        ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
                bool atualizar = true;
                if (!conta->Eof()) {
                    const Variant& ds = conta->Fields("dataSaldo").Value();
                    if (ds.isDate() && ds.toDate().serial > VbDate::today().serial) {
                        Aviso(
                            "O saldo da conta não será atualizado \rA Baixa do lançamento foi "
                            "antes do saldo inicial");
                        atualizar = false;
                    }
                }
                FecharRs(conta, true);
                if (atualizar && !saldoAtualizado) {
                    linha = 130;
                    AtualizaSaldoConta(ex, CodConta, negativo);
                    contaAtualizada = true;
                }
                saldoAtualizado = true;
                linha = 140;
                std::string vigilux = LerIni("SOTALU", "DESP_VIGILUX", std::nullopt, c.caminhoIni);
                if (!vigilux.empty()) {
                    std::string agora = VbDate::now().format("yyyymmddhhnnss");
                    size_t i = 0;
                    for (;;) {
                        size_t p = vigilux.find(',', i);
                        std::string item = vigilux.substr(i, p == std::string::npos ? p : p - i);
                        if (!Trim(item).empty() && Variant(Trim(item)).toLong() == CodPlanoContas)
                            SQLExecute(ex, "UPDATE DADOSPROCESSO SET DATA_HORA_ALTERACAO = " +
                                               Aspas(ex, agora) +
                                               ", FLAG_VIGILUX = -1 WHERE REGISTRO = " + registro);
                        if (p == std::string::npos) break;
                        i = p + 1;
                    }
                }
            }
            c.relatorio.contagem.lancamentosPendentes.push_back(
                {Registro, CodPlanoContas, negativo, movimentoGravado, lancamentoGravado,
                 CodigoCliente, CodFilialCliente, contaAtualizada ? CodConta : int16_t{0}});
            // Lets the interruption tests stop a run between two postings.
            if (auto p = VariavelAmbiente("TECORA_TESTE_PAUSA_LANCAMENTO")) {
                std::fprintf(stderr, "lancamento gravado %s\n", Registro.c_str());
                std::fflush(stderr);
                Pausa(std::strtof(p->c_str(), nullptr));
            }
            return true;
        } catch (const VbError& e) {
            // Another writer took the key: try again with fresh keys, a bounded number of times
            // (not on a connection that is gone).
            if (colisao(e.numero()) && EstadoConexao(ex) == ado::adStateOpen &&
                ++tentativas < TentativasColisao) {
                // The keys counted so far may be taken: the retry reads them again.
                EsqueceCodigos(ex);
                Pausa(0.2f * static_cast<float>(tentativas));
                continue;
            }
            TrataErro(ex, LocalGravaLancto, linha);
            return false;
        } catch (...) {
            TrataErro(ex, LocalGravaLancto, linha);
            return false;
        }
    }
}

}  // namespace tecora
