/*
 * Implements Connection on a driver::Driver held through a shared pointer in Impl, the same object
 * Recordset opens on. Open translates ConnectionString and opens the Firebird or ODBC driver. It
 * then wraps that driver in DriverEnsaio when Ensaio is set and in DriverRastreado when Rastro is
 * set; tracing is outermost, so Rastro sees the calls made to the Ensaio wrapper. Most other
 * methods go through Impl::aberto(), which raises 3704 when there is no open driver, and the
 * transaction methods check the driver's transaction state before acting.
 */
#include "ado/ado.h"
#include "ado/cadeia_conexao.h"
#include "ado/connection_interno.h"
#include "ado/driver_ensaio.h"
#include "ado/driver_rastreado.h"
#include "ado/recordset_interno.h"
#include "ado/texto.h"

namespace tecora::ado {

using driver::erro;

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
    try {
        if (impl_->drv && impl_->drv->aberto()) impl_->drv->fechar();
    } catch (...) {
        // nothing sensible to do while destroying
    }
}

void Connection::Open() {
    // Opening twice raises 3705; a blank string raises before any translation is tried.
    if (impl_->drv && impl_->drv->aberto()) erro(adErrObjectOpen);
    if (AparaEspacos(ConnectionString).empty())
        erro(adErrConnection, "Data source name not found and no default driver specified");
    conexao::Destino d = conexao::traduzir(ConnectionString);
    if (d.tipo == conexao::Tipo::Firebird)
        impl_->drv = driver::abrirFirebird({d.dbname, d.usuario, d.senha});
    else
        impl_->drv = driver::abrirOdbc(d.odbc);
    // If the Ensaio wrapper cannot be built, the driver just opened is closed and dropped before
    // the error goes on, so the Connection is left closed rather than open without its outer
    // transaction.
    if (Ensaio) {
        try {
            impl_->drv = std::make_shared<DriverEnsaio>(impl_->drv);
        } catch (...) {
            impl_->drv->fechar();
            impl_->drv.reset();
            throw;
        }
    }
    if (Rastro) impl_->drv = std::make_shared<DriverRastreado>(impl_->drv, Rastro);
}

void Connection::Close() {
    // A connection whose link was lost is still the program's to close, quietly.
    if (impl_->drv && !impl_->drv->aberto()) {
        impl_->drv->fechar();
        impl_->drv.reset();
        return;
    }
    // aberto() raises 3704 when there is no driver at all; a pending transaction is rolled back
    // before closing.
    auto& d = impl_->aberto();
    if (d.emTransacao()) d.desfazer();
    d.fechar();
    impl_->drv.reset();
}

int Connection::State() const {
    return impl_->drv && impl_->drv->aberto() ? adStateOpen : adStateClosed;
}

// The options argument is ignored by both overloads.
int32_t Connection::Execute(const std::string& sql, int) {
    return impl_->aberto().executar(sql, {});
}

int32_t Connection::Execute(const std::string& sql, const std::vector<Variant>& parametros, int) {
    return impl_->aberto().executar(sql, parametros);
}

bool Connection::SupportsSavepoints() const {
    if (!impl_->drv || !impl_->drv->aberto()) return false;
    // Probes with a fixed name: true only when the driver gives both a create and a rollback
    // statement; a release statement is not required, since ReleaseSavepoint skips it when absent.
    // A closed connection answers false instead of raising.
    auto p = impl_->drv->pontoSalvamento("TECORA");
    return !p.criar.empty() && !p.voltar.empty();
}

namespace {

// Raises 3704 when closed, then the no-transaction error, so savepoint statements are only sent
// inside a transaction.
driver::Driver& comTransacao(Connection::Impl& im) {
    auto& d = im.aberto();
    if (!d.emTransacao()) erro(adErrNoTransaction, "No transaction is active.");
    return d;
}

// An empty statement from the driver means the back-end lacks that savepoint operation.
const std::string& exigir(const std::string& sql) {
    if (sql.empty())
        erro(adErrFeatureNotAvailable,
             "Object or provider is not capable of performing requested operation: the "
             "back-end has no savepoints.");
    return sql;
}

}  // namespace

void Connection::Savepoint(const std::string& nome) {
    auto& d = comTransacao(*impl_);
    d.executar(exigir(d.pontoSalvamento(nome).criar), {});
}

void Connection::RollbackToSavepoint(const std::string& nome) {
    auto& d = comTransacao(*impl_);
    d.executar(exigir(d.pontoSalvamento(nome).voltar), {});
}

void Connection::ReleaseSavepoint(const std::string& nome) {
    auto& d = comTransacao(*impl_);
    // Where the back-end has no release the savepoint simply stays until the transaction ends.
    std::string liberar = d.pontoSalvamento(nome).liberar;
    if (!liberar.empty()) d.executar(liberar, {});
}

void Connection::BeginTrans() {
    auto& d = impl_->aberto();
    // Only one level: a second BeginTrans raises rather than nesting.
    if (d.emTransacao())
        erro(adErrTransactionExists, "Only one transaction can be active on this session.");
    d.iniciar();
}

void Connection::CommitTrans() {
    auto& d = impl_->aberto();
    if (!d.emTransacao()) erro(adErrNoTransaction, "No transaction is active.");
    d.confirmar();
}

void Connection::RollbackTrans() {
    auto& d = impl_->aberto();
    if (!d.emTransacao()) erro(adErrNoTransaction, "No transaction is active.");
    d.desfazer();
}

bool Connection::InTransaction() const {
    return impl_->drv && impl_->drv->aberto() && impl_->drv->emTransacao();
}

void Connection::OpenSchema(int esquema, const std::vector<Variant>& restricoes,
                            Recordset& destino) {
    auto& d = impl_->aberto();
    // Only the columns schema is served; any other raises 3251.
    if (esquema != adSchemaColumns) erro(adErrFeatureNotAvailable);
    std::string filtro[4];
    // Only the first four restrictions count, and a Null or Empty one restricts nothing.
    for (size_t i = 0; i < 4 && i < restricoes.size(); ++i)
        if (!restricoes[i].isNull() && !restricoes[i].isEmpty())
            filtro[i] = restricoes[i].toString();
    // The driver is asked by table name alone; all four restrictions are then applied again below,
    // without regard to case.
    auto linhas = d.colunas(filtro[2]);

    // The destination is closed, cleared and rebuilt as a disconnected recordset with eight fields
    // before any row goes in.
    if (destino.State() == adStateOpen) destino.Close();
    destino.impl_->limpar();
    destino.impl_->descricao = Recordset::Impl::semColunas();
    destino.FieldsAppend("TABLE_CATALOG", adVarWChar, 128);
    destino.FieldsAppend("TABLE_SCHEMA", adVarWChar, 128);
    destino.FieldsAppend("TABLE_NAME", adVarWChar, 128);
    destino.FieldsAppend("COLUMN_NAME", adVarWChar, 128);
    destino.FieldsAppend("ORDINAL_POSITION", adInteger);
    destino.FieldsAppend("IS_NULLABLE", adBoolean);
    destino.FieldsAppend("DATA_TYPE", adSmallInt);
    destino.FieldsAppend("CHARACTER_MAXIMUM_LENGTH", adInteger);
    destino.Open();
    auto& im = *destino.impl_;
    auto textoOuNulo = [](const std::string& s) {
        return s.empty() ? Variant::null() : Variant(s);
    };
    for (const auto& c : linhas) {
        const std::string valores[4] = {c.catalogo, c.esquema, c.tabela, c.coluna};
        bool ok = true;
        for (int i = 0; i < 4; ++i)
            if (!filtro[i].empty() && !texto::iguaisSemCaixa(filtro[i], valores[i])) ok = false;
        if (!ok) continue;
        // Empty catalog and schema become Null, and CHARACTER_MAXIMUM_LENGTH is Null for types
        // ehTexto rejects.
        std::vector<Variant> v = {textoOuNulo(c.catalogo),
                                  textoOuNulo(c.esquema),
                                  Variant(c.tabela),
                                  Variant(c.coluna),
                                  Variant(c.ordinal),
                                  Variant(c.anulavel),
                                  Variant(static_cast<int16_t>(c.tipo)),
                                  ehTexto(c.tipo) ? Variant(c.tamanho) : Variant::null()};
        // Rows go straight into the recordset's storage, each with two identical copies of its
        // values.
        im.linhas.push_back({v, v});
    }
    // The position is set by hand because the rows arrive after Open: 0 for the first row, -1 when
    // none matched.
    im.pos = im.linhas.empty() ? -1 : 0;
}

void Connection::Compact() {
    auto& d = impl_->aberto();
    // Always raises once the connection is known to be open, naming the driver in the message.
    erro(adErrFeatureNotAvailable,
         "Object or provider is not capable of performing requested "
         "operation: the " +
             d.nome() + " back-end has no compaction.");
}

// Empty before Open and after Close, which resets the driver.
std::string Connection::Driver() const { return impl_->drv ? impl_->drv->nome() : ""; }

void CreateFirebirdDatabase(const std::string& connectionString) {
    conexao::Destino d = conexao::traduzir(connectionString);
    // A string that translates to ODBC is refused with 3706, as traduzir itself does for unknown
    // providers.
    if (d.tipo != conexao::Tipo::Firebird)
        erro(adErrProviderNotFound, "Not a Firebird connection string");
    driver::criarBancoFirebird({d.dbname, d.usuario, d.senha});
}

}  // namespace tecora::ado
