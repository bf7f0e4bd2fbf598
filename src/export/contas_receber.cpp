// ACON2000_FATURAMENTO: invoices, billing statements, payment notices and cancelled invoices
// changed since the last export, as the receivables interface file.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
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

const char* const Rotina = "GerarArquivo_ACON2000_FATURA";

// Firebird refuses IN lists of more than 1,500 values.
constexpr size_t LoteReenvio = 1000;

// The problems that fail a group. They stay in HISTINTEGRACAO until a group of the process goes
// out, and a later run reads them back to send the groups they held.
const std::string SemVinculoCliente = "Não foi encontrado Vinculo para o Cliente de Código ";
const std::string SemVinculoFilial = "Não foi encontrado Vinculo para a Filial de Código ";
const std::string SemCodigoOpcional = "Não foi encontrado Codigo Opcional para o Plano de Contas ";
const std::string CampoVinculoCliente = "o vínculo do Cliente de Código ";
const std::string CampoVinculoFilial = "o vínculo da Filial de Código ";
const std::string CampoProcesso = "o número do processo ";
const std::string CampoCnpj = "o CNPJ/CPF do cliente ";

// What the history still holds against a process: a group of it failed and none of its groups
// has gone out since.
struct Pendencia {
    // A link or a field of the whole process: every group of the process failed with it.
    bool processo = false;
    // Accounts without an operation code: only the groups with a charge on them failed.
    std::set<std::string> contas;
};

bool comecaCom(const std::string& texto, const std::string& inicio) {
    return texto.compare(0, inicio.size(), inicio) == 0;
}

// The problem of a history row written for a failed group; false for any other row (the
// payables job's own, a run-time error, another program's).
bool lerPendencia(const std::string& texto, Pendencia& p) {
    if (comecaCom(texto, SemVinculoCliente) || comecaCom(texto, SemVinculoFilial)) {
        p.processo = true;
    } else if (comecaCom(texto, acon::NaoExportado)) {
        const std::string campo = texto.substr(acon::NaoExportado.size());
        p.processo = comecaCom(campo, CampoVinculoCliente) ||
                     comecaCom(campo, CampoVinculoFilial) || comecaCom(campo, CampoProcesso) ||
                     comecaCom(campo, CampoCnpj);
    } else if (comecaCom(texto, SemCodigoOpcional)) {
        const std::string resto = texto.substr(SemCodigoOpcional.size());
        p.contas.insert(resto.substr(0, resto.find(" - ")));
    }
    return p.processo || !p.contas.empty();
}

// A document recorded in LOGINTEGRACAO.
struct Enviado {
    std::string tipo, numero, data, quando;  // quando: "YYYYMMDDHHMMSS" of the row
};

std::string textoData(const Variant& data) {
    return data.isNull() || data.isEmpty() ? "" : data.toDate().format("yyyymmdd");
}

// The document date of a cancellation: the day of its change stamp.
Variant dataCancelamento(const Variant& alteracao) {
    std::string a = TiraNulo(alteracao);
    return Variant(VbDate::of(Variant(a.substr(0, 4)).toInteger(),
                              Variant(a.substr(4, 2)).toInteger(),
                              Variant(a.substr(6, 2)).toInteger()));
}

// The two selections: the text before the condition and the grouping after it.
const char* const SelecaoFaturados =
    "SELECT DADOSPROCESSO.DATA_HORA_ALTERACAO, PROCESSOSABERTOS.REGISTRO, "
    "DADOSPROCESSO.NR_FATURA, DADOSPROCESSO.DATA_FATURA, DADOSPROCESSO.NR_DEMONSTRATIVO, "
    "DADOSPROCESSO.DATA_DEMONSTRATIVO, PROCESSOSABERTOS.FATURADO,"
    " MOVIMENTACAO.NR_AVISO, PROCESSOSABERTOS.REFERENCIA, CLIENTES.CODIGOCHAVE, "
    "CLIENTES.NOME, CLIENTES.CODFILIAL, CLIENTES.CGC_CPF, CLIENTES.COD_DOVANE, "
    "DADOSPROCESSO.NR_FATCONSOLIDADA"
    " FROM PROCESSOSABERTOS INNER JOIN DADOSPROCESSO ON (PROCESSOSABERTOS.REGISTRO = "
    "DADOSPROCESSO.REGISTRO) INNER JOIN CLIENTES ON"
    " (PROCESSOSABERTOS.CODFILIALCLIENTE = CLIENTES.CODFILIAL) AND "
    "(PROCESSOSABERTOS.CODIGOCLIENTE = CLIENTES.CODIGOCHAVE)"
    " INNER JOIN MOVIMENTACAO ON (PROCESSOSABERTOS.REGISTRO = MOVIMENTACAO.REGISTRO)";
const char* const CondicaoFaturados =
    "PROCESSOSABERTOS.FATURADO <> 0 OR (PROCESSOSABERTOS.FATURADO = 0 AND "
    "MOVIMENTACAO.NR_AVISO <> 0)";
const char* const GrupoFaturados =
    " Group By PROCESSOSABERTOS.REGISTRO, DADOSPROCESSO.NR_FATURA, "
    "DADOSPROCESSO.DATA_FATURA, DADOSPROCESSO.NR_DEMONSTRATIVO, "
    "DADOSPROCESSO.DATA_DEMONSTRATIVO, PROCESSOSABERTOS.FATURADO, CLIENTES.CODIGOCHAVE, "
    "CLIENTES.NOME, CLIENTES.CODFILIAL,"
    " MOVIMENTACAO.NR_AVISO, PROCESSOSABERTOS.REFERENCIA, CLIENTES.CGC_CPF, "
    "DADOSPROCESSO.DATA_HORA_ALTERACAO, CLIENTES.COD_DOVANE, "
    "DADOSPROCESSO.NR_FATCONSOLIDADA"
    " ORDER BY PROCESSOSABERTOS.REGISTRO";

const char* const SelecaoCancelados =
    "SELECT DESPFATCANCELADOS.DATA_HORA_ALTERACAO, DESPFATCANCELADOS.REGISTRO, "
    "DESPFATCANCELADOS.NR_FATURA, DESPFATCANCELADOS.NR_DEMONSTRATIVO, "
    " PROCESSOSABERTOS.REFERENCIA, CLIENTES.CODIGOCHAVE, CLIENTES.NOME, "
    "CLIENTES.CODFILIAL, CLIENTES.CGC_CPF, CLIENTES.COD_DOVANE"
    " FROM DESPFATCANCELADOS INNER JOIN PROCESSOSABERTOS ON (DESPFATCANCELADOS.REGISTRO "
    "= PROCESSOSABERTOS.REGISTRO)"
    " INNER JOIN DADOSPROCESSO ON (DESPFATCANCELADOS.REGISTRO = DADOSPROCESSO.REGISTRO) "
    "INNER JOIN CLIENTES ON"
    " (PROCESSOSABERTOS.CODFILIALCLIENTE = CLIENTES.CODFILIAL) AND "
    "(PROCESSOSABERTOS.CODIGOCLIENTE = CLIENTES.CODIGOCHAVE)";
const char* const GrupoCancelados =
    " Group By DESPFATCANCELADOS.REGISTRO, DESPFATCANCELADOS.NR_FATURA, "
    "DESPFATCANCELADOS.NR_DEMONSTRATIVO, CLIENTES.CODIGOCHAVE, CLIENTES.NOME, "
    "CLIENTES.CODFILIAL,"
    " PROCESSOSABERTOS.REFERENCIA, CLIENTES.CGC_CPF, "
    "DESPFATCANCELADOS.DATA_HORA_ALTERACAO, CLIENTES.COD_DOVANE"
    " ORDER BY DESPFATCANCELADOS.REGISTRO";

std::string referenciaArquivo(const Variant& referencia) {
    std::string r = TiraNulo(referencia);
    // The comma is the field separator; line breaks would split the record.
    for (char& c : r)
        if (c == ',' || c == '\r' || c == '\n') c = ' ';
    return r;
}

// One row of a pass's selection: one group of records.
struct Grupo {
    std::string registro, referencia, nome, cgc, codigoChave;
    int16_t codChave = 0, codFilial = 0;
    Variant nrFatura, nrDemonstrativo, nrAviso, dataFatura, dataDemonstrativo, alteracao;
    bool faturado = false;
    bool cancelado = false;

    // Group fields, filled while its first record is built.
    std::string documento, data, processo, cnpj;
    Variant dataDocumento;
};

class Faturamento {
  public:
    Faturamento(Execucao& ex, const std::string& caminhoIni)
        : ex(ex), caminhoIni_(caminhoIni), complementares_(ex) {}
    void executar();

  private:
    Execucao& ex;
    void passo(bool cancelados);
    void lerDocumento(ado::Recordset& rs, Grupo& g);
    void lerCliente(ado::Recordset& rs, Grupo& g);
    void grupo(Grupo& g);
    std::string registro(Grupo& g, ado::Recordset* lancamento);
    std::string filtroDocumento(const std::string& tabela, const Grupo& g) const;
    std::string sqlLancamentos(const Grupo& g) const;
    void documento(const Grupo& g, std::string& numero, Variant& data) const;
    void registraEnvio(const std::string& arquivo);

    // Groups that failed in earlier runs, sent again once the cause is gone.
    void lerPendencias();
    void reenvio(bool cancelados);
    bool deveReenviar(const Grupo& g);
    bool pelaData(const Grupo& g) const;
    bool usaConta(const Grupo& g, const std::set<std::string>& contas);
    bool enviado(const Grupo& g);
    void lerEnviados();

    std::string caminhoIni_, diretorio_, carimbo_, ultimaData_;
    VbDate agora_;  // the clock at the start: the stamp and the file's name
    std::string arquivo_, grupo_;
    // What the run sent, recorded only together with the stamp: the processes with a group in
    // the file (their history is cleared) and the log rows of the invoices.
    std::vector<std::string> concluidos_, logs_;
    // The texts of this run's failed groups, by process.
    std::map<std::string, std::set<std::string>> falhas_;
    // The history at the start of the run, by process; the log rows of those processes, read
    // when first needed.
    std::map<std::string, Pendencia> pendencias_;
    std::optional<std::multimap<std::string, Enviado>> enviados_;
    double contador_ = 0;
    int32_t apagados_ = 0;  // history rows the sent processes no longer need
    int16_t passoPcc_ = 0;
    bool pccPendente_ = false;
    int32_t linha_ = 0;
    RecordsetPtr rsSelecao_, rsLancamentos_, rsAux_;
    acon::Complementares complementares_;

    int16_t codAdiantamento_ = 0, codPagar_ = 0, codReceber_ = 0;
    int16_t codIrf_ = 0, codIss_ = 0, codPcc_ = 0, codInss_ = 0;
};

std::string Faturamento::filtroDocumento(const std::string& tabela, const Grupo& g) const {
    return " Where " + tabela + ".REGISTRO = " + Aspas(ex, g.registro) + " AND (" + tabela +
           ".NR_DEMONSTRATIVO = " + acon::NumeroSql(g.nrDemonstrativo) + " OR " + tabela +
           ".NR_FATURA = " + acon::NumeroSql(g.nrFatura) + ") AND " + tabela +
           ".CODPLANOCONTAS <> " + std::to_string(codAdiantamento_);
}

// Builds one record of the group: the receivable record when `lancamento` is null, else the
// entry record of the current charge row. Field order is the layout's, so the first missing
// piece decides the message.
std::string Faturamento::registro(Grupo& g, ado::Recordset* lancamento) {
    const bool receber = lancamento == nullptr;
    std::vector<std::string> f(77);
    f[0] = "72";
    f[1] = "L";
    f[2] = g.cancelado ? "120" : "110";
    f[3] = "D";

    std::string cliente = TiraNulo(ConsultaVinculos(ex, acon::Integracao, "CLIENTES", g.codigoChave,
                                                    g.codFilial, g.codChave, Vinculo::Consultar, "",
                                                    VinculoAusente::NaoPerguntar));
    if (cliente == "0") throw FalhaItem{SemVinculoCliente + g.codigoChave + " - " + g.nome};
    acon::VerificaCampo(cliente, CampoVinculoCliente + g.codigoChave);
    f[4] = cliente;
    f[6] = (g.faturado && !g.cancelado) ? "I" : "C";

    if (receber) {
        if (g.faturado) {
            bool fatura = ValorNumerico(g.nrFatura) != 0;
            g.documento = "E" + TiraNulo(fatura ? g.nrFatura : g.nrDemonstrativo);
        } else {
            g.documento = "N" + TiraNulo(g.nrAviso);
        }
    }
    f[7] = g.documento;
    f[8] = PreencheZeros(5, contador_);

    if (receber) {
        if (g.cancelado) {
            g.dataDocumento = dataCancelamento(g.alteracao);
        } else if (g.faturado) {
            g.dataDocumento = ValorNumerico(g.nrFatura) != 0 ? g.dataFatura : g.dataDemonstrativo;
        } else {
            AbrirRs(
                ex, rsAux_,
                "SELECT DATAEMISSAO FROM MOVIMENTACAO WHERE REGISTRO = " + Aspas(ex, g.registro) +
                    " AND (CODPLANOCONTAS = " + std::to_string(codPagar_) +
                    " OR CODPLANOCONTAS = " + std::to_string(codReceber_) +
                    ") AND NR_AVISO = " + TiraNulo(g.nrAviso),
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            g.dataDocumento = rsAux_->Fields("DATAEMISSAO").Value();
            FecharRs(rsAux_);
        }
        g.data = acon::DataComSeculo(g.dataDocumento);
    }
    f[9] = g.data;
    f[11] = "BRL";
    f[12] = "0";
    f[14] = g.referencia;

    if (receber) {
        std::string complementar = complementares_(g.registro);
        g.processo = (complementar.empty() ? g.registro : complementar) + "00";
    }
    acon::VerificaCampo(g.processo, CampoProcesso + g.registro);
    f[19] = g.processo;

    if (receber) {
        double total;
        if (g.faturado) {
            AbrirRs(ex, rsAux_,
                    "SELECT sum(" + std::string(g.cancelado ? "DESPFATCANCELADOS" : "LANCAMENTOS") +
                        ".valor) as valor FROM " +
                        (g.cancelado ? "DESPFATCANCELADOS" : "LANCAMENTOS") +
                        " INNER JOIN PLANOCONTAS ON" + " (" +
                        (g.cancelado ? "DESPFATCANCELADOS" : "LANCAMENTOS") +
                        ".CODPLANOCONTAS = PLANOCONTAS.CODIGO)" +
                        filtroDocumento(g.cancelado ? "DESPFATCANCELADOS" : "LANCAMENTOS", g),
                    ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        } else {
            AbrirRs(ex, rsAux_,
                    "SELECT valor FROM MOVIMENTACAO WHERE REGISTRO = " + Aspas(ex, g.registro) +
                        " AND (CODPLANOCONTAS = " + std::to_string(codPagar_) +
                        " OR CODPLANOCONTAS = " + std::to_string(codReceber_) +
                        ") AND NR_AVISO = " + TiraNulo(g.nrAviso),
                    ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        }
        Variant valor = rsAux_->Fields("valor").Value();
        FecharRs(rsAux_);
        // An invoice without charges has no total: that ends the job.
        if (valor.isNull() || valor.isEmpty()) raiseVb(94);
        total = valor.toDouble();
        f[22] = acon::TextoValor(std::fabs(total));
        f[31] = g.faturado ? "NFS (RAVIK)" : "NCD (RAVIK)";
    } else {
        ado::Recordset& l = *lancamento;
        const Variant& codConta = l.Fields("CODPLANOCONTAS").Value();
        const int32_t cod = static_cast<int32_t>(ValorNumerico(codConta));
        const double valor = ValorNumerico(l.Fields("Valor").Value());
        const Variant& opcional = l.Fields("CODIGOOPCIONAL").Value();
        const bool retencao =
            g.faturado && (cod == codIrf_ || cod == codIss_ || cod == codPcc_ || cod == codInss_);
        const bool pcc = retencao && cod == codPcc_;
        const std::string semOpcional = SemCodigoOpcional + acon::NumeroSql(codConta) + " - " +
                                        TiraNulo(l.Fields("DESCRICAO").Value());
        if (retencao) {
            if (ValorNumerico(opcional) == 0) throw FalhaItem{semOpcional};
            if (pcc) {
                ++passoPcc_;
                pccPendente_ = true;
                static const std::array<const char*, 3> contas = {"1630013", "1630014", "1630015"};
                f[20] = contas[static_cast<size_t>(passoPcc_ - 1)];
            } else {
                f[20] = TiraNulo(opcional);
            }
        } else {
            double op = ValorNumerico(opcional);
            if (op == 0) throw FalhaItem{semOpcional};
            f[21] = PreencheZeros(3, op);
        }
        if (pcc) {
            double aliquota =
                ValorNumerico(ConsultaDados(ex, "CONFIGMIRABE", 2, Variant(), "AliqPcc"));
            if (aliquota == 0) raiseVb(11);
            static const std::array<double, 3> partes = {1.0, 3.0, 0.65};
            double parte =
                acon::Arredonda2(valor / aliquota * partes[static_cast<size_t>(passoPcc_ - 1)]);
            // Always one minus sign: a negative stored charge must not give "--".
            f[22] = "-" + acon::TextoValor(std::fabs(parte));
            if (passoPcc_ == 3) {
                pccPendente_ = false;
                passoPcc_ = 0;
            }
        } else if (retencao) {
            f[22] = "-" + acon::TextoValor(std::fabs(valor));
        } else {
            f[22] = acon::TextoValor(std::fabs(valor));
        }
        bool tributavel = ValorNumerico(l.Fields("TRIBUTAVEL").Value()) != 0;
        f[31] = (g.faturado && tributavel) ? "NFS (RAVIK)" : "NCD (RAVIK)";
    }
    f[23] = "0";
    f[24] = "2";
    f[25] = "2";
    f[27] = "0";
    f[28] = "0";
    f[29] = "0";

    std::string filial = TiraNulo(
        ConsultaVinculos(ex, acon::Integracao, "FILIAIS", std::to_string(g.codFilial), g.codFilial,
                         0, Vinculo::Consultar, "", VinculoAusente::NaoPerguntar));
    if (filial == "0") throw FalhaItem{SemVinculoFilial + std::to_string(g.codFilial)};
    acon::VerificaCampo(filial, CampoVinculoFilial + std::to_string(g.codFilial));
    f[39] = filial;
    f[47] = acon::DataHoje();
    f[48] = "RAVIK INTF";
    f[49] = acon::HoraAgora();
    if (receber) acon::VerificaCampo(g.cnpj = g.cgc, CampoCnpj + g.codigoChave);
    f[75] = g.cnpj;
    return acon::MontaRegistro(f);
}

std::string Faturamento::sqlLancamentos(const Grupo& g) const {
    const char* tabela = g.cancelado ? "DESPFATCANCELADOS" : "LANCAMENTOS";
    std::string sql = std::string("SELECT ") + tabela + ".CODPLANOCONTAS, PLANOCONTAS.DESCRICAO, " +
                      tabela + ".Valor , PLANOCONTAS.CODIGOOPCIONAL" +
                      ", PLANOCONTAS.SERVICO, PLANOCONTAS.TRIBUTAVEL FROM " + tabela +
                      " INNER JOIN PLANOCONTAS ON (" + tabela +
                      ".CODPLANOCONTAS = PLANOCONTAS.CODIGO)";
    if (g.faturado) {
        std::string filtro = filtroDocumento(tabela, g);
        filtro.replace(0, 7, " WHERE ");
        sql += filtro;
    } else {
        sql += " WHERE LANCAMENTOS.NR_AVISO = " + TiraNulo(g.nrAviso) +
               " AND LANCAMENTOS.REGISTRO = " + Aspas(ex, g.registro);
    }
    return sql;
}

// The document of an invoiced group as LOGINTEGRACAO records it: number and date.
void Faturamento::documento(const Grupo& g, std::string& numero, Variant& data) const {
    if (g.cancelado) {
        numero = TiraNulo(g.nrFatura);
        data = dataCancelamento(g.alteracao);
    } else if (ValorNumerico(g.nrFatura) != 0) {
        numero = TiraNulo(g.nrFatura);
        data = g.dataFatura;
    } else {
        numero = TiraNulo(g.nrDemonstrativo);
        data = g.dataDemonstrativo;
    }
}

void Faturamento::grupo(Grupo& g) {
    contador_ = 0;
    grupo_.clear();
    try {
        linha_ = 50;
        grupo_ += registro(g, nullptr);
        contador_ += 1;

        linha_ = 60;
        AbrirRs(ex, rsLancamentos_, sqlLancamentos(g), ado::adUseClient, ado::adOpenForwardOnly,
                ado::adLockReadOnly, -1);
        // A notice without charges is dropped without a trace.
        if (rsLancamentos_->Eof()) {
            grupo_.clear();
            return;
        }

        linha_ = 70;
        passoPcc_ = 0;
        pccPendente_ = false;
        while (!rsLancamentos_->Eof()) {
            do {
                grupo_ += registro(g, rsLancamentos_.get());
                contador_ += 1;
            } while (pccPendente_);
            rsLancamentos_->MoveNext();
            ui::DoEvents();
        }
    } catch (const FalhaItem& falha) {
        grupo_.clear();
        linha_ = 90;
        falhas_[g.registro].insert(falha.mensagem);
        acon::GravaHistorico(ex, falha.mensagem, g.registro);
        return;
    }

    linha_ = 80;
    arquivo_ += grupo_;
    grupo_.clear();
    // The clean-up and the log row say that the group went out: they wait for the file.
    if (std::find(concluidos_.begin(), concluidos_.end(), g.registro) == concluidos_.end())
        concluidos_.push_back(g.registro);
    if (g.faturado) {
        linha_ = 85;
        std::string numero;
        Variant data;
        documento(g, numero, data);
        logs_.push_back("INSERT INTO LOGINTEGRACAO VALUES (" +
                        DataSql(ex, Variant(VbDate::today())) + ", " +
                        Delimita(ex, VbDate::now().format("hh:nn:ss")) + ", " +
                        Aspas(ex, acon::Integracao) + ", " + Aspas(ex, g.registro) + ", " + numero +
                        ", " + DataSql(ex, data) + ", " + (g.cancelado ? "'C'" : "'I'") + ", ");
    }
}

void Faturamento::registraEnvio(const std::string& arquivo) {
    for (const auto& registro : concluidos_) {
        std::string sql =
            "DELETE FROM HISTINTEGRACAO WHERE INTEGRACAO = " + Aspas(ex, acon::Integracao) +
            " AND REGISTRO = " + Aspas(ex, registro);
        // Another group of the process failed in this run: its rows stay, they are what makes
        // a later run send it.
        auto falhas = falhas_.find(registro);
        if (falhas != falhas_.end()) {
            std::string lista;
            for (const auto& m : falhas->second)
                lista += (lista.empty() ? "" : ", ") + Aspas(ex, m);
            sql += " AND (DESCRICAO IS NULL OR DESCRICAO NOT IN (" + lista + "))";
        }
        int32_t apagados = 0;
        SQLExecute(ex, sql, apagados);
        apagados_ += apagados;
    }
    // The file's name is known once it is written: the last value of each row.
    for (const auto& sql : logs_) SQLExecute(ex, sql + Aspas(ex, arquivo) + ")");
}

void Faturamento::lerDocumento(ado::Recordset& rs, Grupo& g) {
    g.registro = TiraNulo(rs.Fields("REGISTRO").Value());
    g.nrFatura = rs.Fields("NR_FATURA").Value();
    g.nrDemonstrativo = rs.Fields("NR_DEMONSTRATIVO").Value();
    if (!g.cancelado) {
        g.dataFatura = rs.Fields("DATA_FATURA").Value();
        g.dataDemonstrativo = rs.Fields("DATA_DEMONSTRATIVO").Value();
        g.nrAviso = rs.Fields("NR_AVISO").Value();
        g.faturado = ValorNumerico(rs.Fields("FATURADO").Value()) != 0;
    } else {
        g.faturado = true;
    }
}

void Faturamento::lerCliente(ado::Recordset& rs, Grupo& g) {
    g.referencia = referenciaArquivo(rs.Fields("REFERENCIA").Value());
    const Variant& chave = rs.Fields("CODIGOCHAVE").Value();
    g.codigoChave = acon::NumeroSql(chave);
    g.codChave = chave.isNull() ? int16_t{0} : chave.toInteger();
    const Variant& filial = rs.Fields("CODFILIAL").Value();
    g.codFilial = filial.isNull() ? int16_t{0} : filial.toInteger();
    g.nome = TiraNulo(rs.Fields("NOME").Value());
    g.cgc = TiraNulo(rs.Fields("CGC_CPF").Value());
}

void Faturamento::passo(bool cancelados) {
    std::string sql;
    if (!cancelados) {
        linha_ = 30;
        sql = std::string(SelecaoFaturados) + " Where " + CondicaoFaturados;
        // As the original sends it: AND binds tighter than OR, so the date only limits notices.
        if (!Trim(ultimaData_).empty())
            sql += " AND DADOSPROCESSO.DATA_HORA_ALTERACAO > " + Aspas(ex, ultimaData_);
        sql += GrupoFaturados;
    } else {
        linha_ = 100;
        sql = std::string(SelecaoCancelados) + " Where DESPFATCANCELADOS.DATA_HORA_ALTERACAO > " +
              Aspas(ex, ultimaData_) + GrupoCancelados;
    }
    AbrirRs(ex, rsSelecao_, sql, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    const std::string ultima = Trim(ultimaData_);
    ado::Recordset& rs = *rsSelecao_;
    while (!rs.Eof()) {
        linha_ = 40;
        Grupo g;
        g.cancelado = cancelados;
        g.alteracao = rs.Fields("DATA_HORA_ALTERACAO").Value();
        // A Null stamp compares as Null in the original, which never skips.
        if (!(g.alteracao.isNull() || g.alteracao.isEmpty()) && g.alteracao.toString() < ultima) {
            rs.MoveNext();
            ui::DoEvents();
            continue;
        }
        lerDocumento(rs, g);
        lerCliente(rs, g);
        grupo(g);
        FecharRs(rsLancamentos_);
        rs.MoveNext();
        ui::DoEvents();
    }
    FecharRs(rsSelecao_);
}

void Faturamento::lerPendencias() {
    AbrirRs(ex, rsSelecao_,
            "SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO WHERE INTEGRACAO = " +
                Aspas(ex, acon::Integracao) + " AND REGISTRO <> ''",
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    for (ado::Recordset& rs = *rsSelecao_; !rs.Eof(); rs.MoveNext()) {
        const std::string registro = TiraNulo(rs.Fields("REGISTRO").Value());
        Pendencia lida;
        if (registro.empty() || !lerPendencia(TiraNulo(rs.Fields("DESCRICAO").Value()), lida))
            continue;
        Pendencia& p = pendencias_[registro];
        p.processo = p.processo || lida.processo;
        p.contas.insert(lida.contas.begin(), lida.contas.end());
    }
    FecharRs(rsSelecao_);
}

bool Faturamento::pelaData(const Grupo& g) const {
    const bool semData = g.alteracao.isNull() || g.alteracao.isEmpty();
    const std::string t = semData ? "" : g.alteracao.toString();
    // The query limits notices and cancellations by the date (Null is never greater); then the
    // pass skips what is older than it.
    if ((!g.faturado || g.cancelado) && (semData || !(t > ultimaData_))) return false;
    return semData || !(t < Trim(ultimaData_));
}

bool Faturamento::usaConta(const Grupo& g, const std::set<std::string>& contas) {
    if (contas.empty()) return false;
    bool usa = false;
    AbrirRs(ex, rsAux_, sqlLancamentos(g), ado::adUseClient, ado::adOpenForwardOnly,
            ado::adLockReadOnly, -1);
    for (; !usa && !rsAux_->Eof(); rsAux_->MoveNext())
        usa = contas.count(acon::NumeroSql(rsAux_->Fields("CODPLANOCONTAS").Value())) > 0;
    FecharRs(rsAux_);
    return usa;
}

void Faturamento::lerEnviados() {
    enviados_.emplace();
    // Only the order of the log's columns is fixed (its rows are written positionally), so
    // they are read by position, not by name.
    AbrirRs(ex, rsAux_, "SELECT * FROM LOGINTEGRACAO", ado::adUseClient, ado::adOpenForwardOnly,
            ado::adLockReadOnly, -1);
    for (ado::Recordset& rs = *rsAux_; !rs.Eof(); rs.MoveNext()) {
        const std::string registro = TiraNulo(rs.Fields(3).Value());
        if (TiraNulo(rs.Fields(2).Value()) != acon::Integracao || !pendencias_.count(registro))
            continue;
        const Variant& dia = rs.Fields(0).Value();
        const Variant& hora = rs.Fields(1).Value();
        if (dia.isNull() || dia.isEmpty()) continue;
        Enviado e;
        e.quando = dia.toDate().format("yyyymmdd") +
                   (hora.isNull() || hora.isEmpty() ? "000000" : hora.toDate().format("hhnnss"));
        e.numero = acon::NumeroSql(rs.Fields(4).Value());
        e.data = textoData(rs.Fields(5).Value());
        e.tipo = TiraNulo(rs.Fields(6).Value());
        enviados_->emplace(registro, e);
    }
    FecharRs(rsAux_);
}

bool Faturamento::enviado(const Grupo& g) {
    if (!enviados_) lerEnviados();
    std::string numero;
    Variant data;
    const std::string t = TiraNulo(g.alteracao);
    if (g.cancelado)
        numero = TiraNulo(g.nrFatura);
    else
        documento(g, numero, data);
    const std::string tipo = g.cancelado ? "C" : "I";
    // A cancellation is logged with the day of its change stamp.
    const std::string n = acon::NumeroSql(Variant(numero)),
                      d = g.cancelado ? t.substr(0, 8) : textoData(data);
    auto [de, ate] = enviados_->equal_range(g.registro);
    for (auto e = de; e != ate; ++e)
        if (e->second.tipo == tipo && e->second.numero == n && e->second.data == d &&
            e->second.quando >= t)
            return true;
    return false;
}

bool Faturamento::deveReenviar(const Grupo& g) {
    auto p = pendencias_.find(g.registro);
    if (p == pendencias_.end() || pelaData(g)) return false;
    // Without a change stamp no run ever took it by the date, so no run failed it.
    if (TiraNulo(g.alteracao).empty()) return false;
    // A missing operation code fails only the groups with a charge on that account.
    if (!p->second.processo && !usaConta(g, p->second.contas)) return false;
    // The log says what went out since the last change; notices have no log row, but a
    // notice that went out left no history row behind.
    return !(g.faturado && enviado(g));
}

void Faturamento::reenvio(bool cancelados) {
    if (pendencias_.empty()) return;
    linha_ = 140;
    std::vector<std::string> registros;
    for (const auto& p : pendencias_) registros.push_back(p.first);
    for (size_t inicio = 0; inicio < registros.size(); inicio += LoteReenvio) {
        const size_t fim = std::min(registros.size(), inicio + LoteReenvio);
        std::string lista;
        for (size_t i = inicio; i < fim; ++i)
            lista += (i == inicio ? "" : ", ") + Aspas(ex, registros[i]);
        std::string sql =
            cancelados ? std::string(SelecaoCancelados) + " Where DESPFATCANCELADOS.REGISTRO IN (" +
                             lista + ")" + GrupoCancelados
                       : std::string(SelecaoFaturados) + " Where (" + CondicaoFaturados +
                             ") AND PROCESSOSABERTOS.REGISTRO IN (" + lista + ")" + GrupoFaturados;
        AbrirRs(ex, rsSelecao_, sql, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly,
                -1);
        ado::Recordset& rs = *rsSelecao_;
        while (!rs.Eof()) {
            linha_ = 150;
            Grupo g;
            g.cancelado = cancelados;
            g.alteracao = rs.Fields("DATA_HORA_ALTERACAO").Value();
            lerDocumento(rs, g);
            if (deveReenviar(g)) {
                lerCliente(rs, g);
                grupo(g);
                FecharRs(rsLancamentos_);
            }
            rs.MoveNext();
            ui::DoEvents();
        }
        FecharRs(rsSelecao_);
    }
}

void Faturamento::executar() {
    std::optional<acon::ArquivoInterface> saida;
    bool emTransacao = false, trabalho = false;
    try {
        linha_ = 10;
        VbDate agora = VbDate::now();
        carimbo_ = agora.format("yyyymmddhhnnss");
        agora_ = agora;
        diretorio_ = DiretorioInterface(caminhoIni_);
        codAdiantamento_ = CodigoProcedimento(ex, "Adiantamento");
        codPagar_ = CodigoProcedimento(ex, "Contas a Pagar");
        codReceber_ = CodigoProcedimento(ex, "Contas a Receber");
        codIrf_ = CodigoProcedimento(ex, "IRF");
        codIss_ = CodigoProcedimento(ex, "ISS");
        codPcc_ = CodigoProcedimento(ex, "PIS/COFINS/CSLL");
        codInss_ = CodigoProcedimento(ex, "INSS");
        // A file an earlier run recorded as sent goes out before anything of this one.
        linha_ = 15;
        acon::ConcluiArquivosPendentes(ex, diretorio_);

        // The rows of the failed groups share one transaction, committed before the file is
        // written and also when a run-time error ends the job, so they stay as if each had been
        // committed alone, without a commit per statement.
        BeginTrans(ex);
        trabalho = true;
        linha_ = 20;
        AbrirRs(ex, rsSelecao_,
                "SELECT * FROM CONFIGINTEGRACAO WHERE INTEGRACAO = " + Aspas(ex, acon::Integracao),
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        if (!rsSelecao_->Eof()) ultimaData_ = TiraNulo(rsSelecao_->Fields("VALOR").Value());
        FecharRs(rsSelecao_);
        // The stamp has moved past the groups that failed in earlier runs: their history rows
        // say which to take again. A first run takes everything anyway.
        linha_ = 25;
        if (!Trim(ultimaData_).empty()) lerPendencias();

        passo(false);
        reenvio(false);
        passo(true);
        reenvio(true);

        linha_ = 200;
        CommitTrans(ex);
        trabalho = false;
        if (arquivo_.empty()) return;
        saida.emplace(ex, diretorio_, "RVKAR", agora_);
        saida->preparar(arquivo_ + "\r\n");

        // The stamp, the log rows, the clean-up of the history and the file's record saying
        // "sent" are committed together while the file still has its temporary name; the name
        // follows. A stop in between leaves a record by which the next run publishes the file:
        // nothing reads as sent without being in a file, and nothing goes out twice.
        linha_ = 210;
        BeginTrans(ex);
        emTransacao = true;
        if (Trim(ultimaData_).empty())
            SQLExecute(ex, "INSERT INTO CONFIGINTEGRACAO VALUES(" + Aspas(ex, acon::Integracao) +
                               ", 'DT_ULT_INTEGRACAO', " + Aspas(ex, carimbo_) + ")");
        else
            SQLExecute(ex, "UPDATE CONFIGINTEGRACAO SET VALOR = " + Aspas(ex, carimbo_) +
                               " WHERE INTEGRACAO = " + Aspas(ex, acon::Integracao) +
                               " AND CAMPO = 'DT_ULT_INTEGRACAO'");
        linha_ = 215;
        registraEnvio(saida->nome());
        saida->confirmar();
        linha_ = 220;
        CommitTrans(ex);
        emTransacao = false;
        ex.relatorio.contagem.envios += static_cast<int>(logs_.size());
        ex.relatorio.contagem.historicoIntegracaoApagado += apagados_;
        linha_ = 230;
        saida->publicar();
        saida->contar(arquivo_);
    } catch (...) {
        acon::EncerraJobComErro(ex, Rotina, linha_, trabalho, emTransacao,
                                saida ? &*saida : nullptr, {&rsAux_, &rsLancamentos_, &rsSelecao_});
    }
}

}  // namespace

void GerarArquivo_ACON2000_FATURA(Execucao& ex, const std::string& caminhoIni) {
    Faturamento job(ex, caminhoIni);
    job.executar();
}

}  // namespace tecora
