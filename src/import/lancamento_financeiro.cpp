#include "import/lancamento_financeiro.h"

#include <cmath>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ini.h"
#include "platform/janelas.h"
#include "platform/ponto_teste.h"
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
                           int32_t CodPlanoContas, const std::string& Registro,
                           LeiturasDoGrupo* leituras) {
    int32_t linha = 0;
    RecordsetPtr padrao, anexos;
    try {
        const std::vector<std::string>* descricoes = nullptr;
        if (leituras) {
            auto guardadas = leituras->documentos.find(CodPlanoContas);
            if (guardadas != leituras->documentos.end()) descricoes = &guardadas->second;
        }
        std::vector<std::string> lidas;
        if (!descricoes) {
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
                lidas.push_back(Trim(nome.substr(0, 50)));
                padrao->MoveNext();
            }
            FecharRs(padrao, true);
            // Kept only once read whole: a read that failed is made again by the next posting.
            descricoes =
                leituras ? &(leituras->documentos[CodPlanoContas] = std::move(lidas)) : &lidas;
        }
        // Which documents the process has depends on the process: looked up every time.
        for (const std::string& descricao : *descricoes) {
            linha = 20;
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
        }
    } catch (...) {
        TrataErro(ex, LocalDocumentos, linha);
    }
}

namespace {

// One posting, written in steps. A key collision with another writer makes GravaLancto run the
// attempt again: each step that writes skips itself once done, so nothing is written twice; the
// reads (but those the group keeps) and the settlement's updates (the same values again) run on
// every attempt.
class GravacaoLancto {
  public:
    GravacaoLancto(Execucao& ex, int32_t codPlanoContas, double valor, int16_t codigoCliente,
                   int16_t codFilialCliente, const std::string& registro, Pagador pagoPor,
                   const std::string& dataLancto, LeiturasDoGrupo* leituras)
        : ex(ex),
          codPlanoContas_(codPlanoContas),
          valor_(valor),
          codigoCliente_(codigoCliente),
          codFilialCliente_(codFilialCliente),
          registro_(registro),
          pagoPeloCliente_(pagoPor == Pagador::Cliente),
          registroParametro_(UCase(registro)),
          dataParametro_(DataParametro(Variant(dataLancto))),
          leituras_(leituras) {}

    // One attempt, from where the last one stopped; false when a key lookup reported its error.
    bool gravar() {
        if (!saldoProcessoAtualizado_) {
            if (!prepararMovimento()) return false;
            if (!pagoPeloCliente_) {
                inserirMovimento();
                atualizarSaldoCliente();
                atualizarSaldoProcesso();
                gravarDocumentos();
            }
        }
        if (!inserirLancamento()) return false;
        if (ex.nota == "KN" && !pagoPeloCliente_) {
            baixarMovimento();
            atualizarSaldoConta();
            marcarVigilux();
        }
        return true;
    }

    // The posting counted for the run log once the process's transaction is committed.
    void contar() const {
        ex.relatorio.contagem.lancamentosPendentes.push_back(
            {registro_, codPlanoContas_, valor_, saldoProcessoAtualizado_, lancamentoInserido_,
             codigoCliente_, codFilialCliente_, contaAtualizada_ ? codConta_ : int16_t{0}});
    }

    int32_t linha() const { return linha_; }

  private:
    // The movement's key (kept once the movement is in) and bank account. A fee the client pays
    // reads them too, and writes no movement.
    bool prepararMovimento() {
        linha_ = 20;
        if (!movimentoInserido_) codMov_ = UltCodPakiro(ex, "Movimentacao", "Codigo");
        if (codMov_ <= 0) return false;  // the lookup reported its error
        linha_ = 30;
        if (leituras_ && leituras_->codConta) {
            codConta_ = *leituras_->codConta;
        } else {
            const int erros = ex.relatorio.Erros();
            Variant conta = ConsultaDados(ex, "CONFIGMIRABE", 2, Variant(), "CODCONTA");
            codConta_ = Vazio(conta) ? int16_t{1} : conta.toInteger();
            if (codConta_ == 0) codConta_ = 1;
            // A read that reported its error is not kept: the next posting reads again.
            if (leituras_ && ex.relatorio.Erros() == erros) leituras_->codConta = codConta_;
        }
        linha_ = 40;
        return true;
    }

    // With parameters: one statement for every posting of the run, prepared once.
    void inserirMovimento() {
        linha_ = 50;
        if (movimentoInserido_) return;
        const bool kn = ex.nota == "KN";
        const bool servico = kn && fornecedorServico(codPlanoContas_);
        std::string sql =
            "INSERT INTO Movimentacao ( Codigo, DataMovto, NatOperacao, CodPlanoContas, "
            "Registro, DataEmissao, DataVencimento, Valor, CodConta, Usuario,  "
            "CodClienteForn, CodFilCliente, ";
        if (kn) sql += "FLAG_INTEGRACAO, ";
        if (servico) sql += "CODFORNECSERVICO, ";
        sql += " FilialLancto)  VALUES ( ?, ?, 'Pagamento' , ?, ?, ?, ?, ?, ?, ?, ?, ?, ";
        if (kn) sql += "'S', ";
        if (servico) sql += "2, ";
        sql += "?) ";
        SQLExecute(ex, sql,
                   {Variant(codMov_), dataParametro_, Variant(codPlanoContas_), registroParametro_,
                    dataParametro_, dataParametro_, Variant(valor_), Variant(codConta_),
                    Variant(Trim(ex.usuario)), Variant(codigoCliente_), Variant(codFilialCliente_),
                    Variant(codFilialCliente_)});
        CodigoGravado(ex, "Movimentacao", "Codigo", codMov_);
        movimentoInserido_ = true;
    }

    // A retry after the client's balance moved (a lock met by the process's update) must not
    // move it twice.
    void atualizarSaldoCliente() {
        linha_ = 60;
        if (saldoClienteAtualizado_) return;
        SQLExecute(ex,
                   "UPDATE Clientes SET Saldo = Saldo + ? WHERE CodigoChave = ? AND CodFilial = ?",
                   {Variant(valor_), Variant(codigoCliente_), Variant(codFilialCliente_)});
        saldoClienteAtualizado_ = true;
    }

    void atualizarSaldoProcesso() {
        linha_ = 70;
        if (saldoProcessoAtualizado_) return;
        SQLExecute(ex, "UPDATE ProcessosAbertos SET Saldo = Saldo + ? WHERE Registro = ?",
                   {Variant(valor_), registroParametro_});
        saldoProcessoAtualizado_ = true;
    }

    // Once, in the attempt that completes the movement; reports its own errors.
    void gravarDocumentos() {
        linha_ = 80;
        GravaDocumentosAnexos(ex, codMov_, OrigemCodigo::Movimentacao, codPlanoContas_, registro_,
                              leituras_);
    }

    // The statement of charges: every fee the client pays, and every fee with direct settlement.
    bool inserirLancamento() {
        if (lancamentoInserido_ || !(pagoPeloCliente_ || ex.baixaDireta)) return true;
        linha_ = 90;
        int32_t codLanc = UltCodPakiro(ex, "Lancamentos", "Codigo");
        if (codLanc <= 0) return false;
        linha_ = 100;
        SQLExecute(
            ex,
            "Insert Into Lancamentos (Codigo, Registro, Lancamento, CodPlanoContas, Data, "
            "Valor,  PagtoComissaria, CPMF ) Values ( ?, ?, ?, ?, ?, ?, ?, 0 )",
            {Variant(codLanc), registroParametro_, Variant(pagoPeloCliente_ ? int32_t{0} : codMov_),
             Variant(codPlanoContas_), dataParametro_, Variant(valor_),
             Variant(pagoPeloCliente_ ? int32_t{0} : int32_t{-1})});
        CodigoGravado(ex, "Lancamentos", "Codigo", codLanc);
        lancamentoInserido_ = true;
        return true;
    }

    // "KN" settles the movement at once.
    void baixarMovimento() {
        linha_ = 110;
        SQLExecute(ex,
                   "Update movimentacao set databaixa = " + DataSql(ex, Variant(VbDate::today())) +
                       " where codigo = " + numero(int64_t{codMov_}));
    }

    // The bank account's balance moves once, unless its balance starts after today.
    void atualizarSaldoConta() {
        linha_ = 120;
        RecordsetPtr conta;
        AbrirRs(ex, conta,
                "Select * from ContasBancarias Where Codigo = " + numero(int64_t{codConta_}),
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
        if (atualizar && !saldoContaDecidido_) {
            linha_ = 130;
            AtualizaSaldoConta(ex, codConta_, valor_);
            contaAtualizada_ = true;
        }
        saldoContaDecidido_ = true;
    }

    // The process's data row flagged for Vigilux when the account is one of DESP_VIGILUX's.
    void marcarVigilux() {
        linha_ = 140;
        if (ex.despesasVigilux.empty()) return;
        std::string agora = VbDate::now().format("yyyymmddhhnnss");
        for (const std::string& item : Split(ex.despesasVigilux, ','))
            if (!Trim(item).empty() && Variant(Trim(item)).toLong() == codPlanoContas_)
                SQLExecute(
                    ex, "UPDATE DADOSPROCESSO SET DATA_HORA_ALTERACAO = " + Aspas(ex, agora) +
                            ", FLAG_VIGILUX = -1 WHERE REGISTRO = " + Aspas(ex, UCase(registro_)));
    }

    Execucao& ex;
    const int32_t codPlanoContas_;
    const double valor_;  // negative: a payment
    const int16_t codigoCliente_, codFilialCliente_;
    const std::string registro_;
    const bool pagoPeloCliente_;
    const Variant registroParametro_, dataParametro_;
    LeiturasDoGrupo* const leituras_;  // none: read anew

    int32_t linha_ = 0;
    int32_t codMov_ = 0;
    int16_t codConta_ = 1;
    // What is written; a retry resumes after it.
    bool movimentoInserido_ = false, saldoClienteAtualizado_ = false;
    bool saldoProcessoAtualizado_ = false;  // the movement complete
    bool lancamentoInserido_ = false;
    bool saldoContaDecidido_ = false, contaAtualizada_ = false;
};

}  // namespace

bool GravaLancto(Execucao& ex, int32_t CodPlanoContas, const std::string& Valor,
                 int16_t CodigoCliente, int16_t CodFilialCliente, const std::string& Registro,
                 Pagador PagoPor, const std::string& DataLancto, LeiturasDoGrupo* leituras) {
    double negativo = 0;
    try {
        negativo = ValorNumerico(Variant(Trim(Valor))) * -1;
    } catch (...) {
        TrataErro(ex, LocalGravaLancto, 10);
        return false;
    }
    GravacaoLancto lancto(ex, CodPlanoContas, negativo, CodigoCliente, CodFilialCliente, Registro,
                          PagoPor, DataLancto, leituras);
    for (int tentativas = 0;;) {
        try {
            if (!lancto.gravar()) return false;
            lancto.contar();
            // Lets the interruption tests stop a run between two postings.
            PontoDeTeste("TECORA_TESTE_PAUSA_LANCAMENTO", "lancamento", Registro);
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
            TrataErro(ex, LocalGravaLancto, lancto.linha());
            return false;
        } catch (...) {
            TrataErro(ex, LocalGravaLancto, lancto.linha());
            return false;
        }
    }
}

}  // namespace tecora
