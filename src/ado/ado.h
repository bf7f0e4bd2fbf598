// ADO-style data access: one Connection, Recordsets with client (all rows fetched) and server
// (forward-only) cursors, disconnected in-memory recordsets, and the columns schema rowset.
// Drivers below: Firebird through libfbclient, and ODBC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vb.h"

namespace tecora::ado {

// ADO's error numbers for database failures.
constexpr int32_t adErrUnspecified = -2147467259;  // lock conflicts, deadlocks, unique keys
constexpr int32_t adErrStatement = -2147217900;    // statement errors
constexpr int32_t adErrConnection = -2147467259;   // a connection that cannot be opened
constexpr int32_t adErrNoCurrentRecord = 3021;     // BOF or EOF
constexpr int32_t adErrItemNotFound = 3265;        // no such field
constexpr int32_t adErrObjectClosed = 3704;
constexpr int32_t adErrDataOverflow =
    -2147217887;                                   // text longer than its field, Null into not-null
constexpr int32_t adErrRowNotFound = -2147217864;  // an Update that touched no row
constexpr int32_t adErrInvalidArgument = 3001;     // a Find criterion that cannot be read
constexpr int32_t adErrFeatureNotAvailable = 3251;  // read-only recordset, no compaction
constexpr int32_t adErrObjectOpen = 3705;
constexpr int32_t adErrProviderNotFound = 3706;          // a connection string naming no driver
constexpr int32_t adErrNoTransaction = -2147168242;      // CommitTrans/RollbackTrans without one
constexpr int32_t adErrTransactionExists = -2147168237;  // BeginTrans inside a transaction

// An ADO error: number, description (the driver's message with its native code).
// Why a connection could not be opened, where the driver can tell it apart from the rest.
enum class CausaConexao {
    Outra,
    SemResposta,  // the server took the connection and did not answer within the wait
    EmUso,        // a local database file held by another program
};

class AdoError : public VbError {
  public:
    AdoError(int32_t numero, std::string descricao, int64_t nativo = 0,
             CausaConexao causa = CausaConexao::Outra)
        : VbError(numero, std::move(descricao)), nativo_(nativo), causa_(causa) {}
    int64_t nativo() const { return nativo_; }
    CausaConexao causa() const { return causa_; }

  private:
    int64_t nativo_;
    CausaConexao causa_;
};

enum CursorLocationEnum { adUseServer = 2, adUseClient = 3 };
enum CursorTypeEnum {
    adOpenUnspecified = -1,
    adOpenForwardOnly = 0,
    adOpenKeyset = 1,
    adOpenDynamic = 2,
    adOpenStatic = 3
};
enum LockTypeEnum {
    adLockUnspecified = -1,
    adLockReadOnly = 1,
    adLockPessimistic = 2,
    adLockOptimistic = 3,
    adLockBatchOptimistic = 4
};
enum ObjectStateEnum { adStateClosed = 0, adStateOpen = 1 };
enum EditModeEnum { adEditNone = 0, adEditInProgress = 1, adEditAdd = 2 };
enum ExecuteOptionEnum {
    adOptionUnspecified = -1,
    adExecuteNoRecords = 128,
    adCmdTableDirect = 512
};
enum SchemaEnum { adSchemaColumns = 4 };
enum SearchDirectionEnum { adSearchForward = 1, adSearchBackward = -1 };
enum CursorOptionEnum { adIndex = 0x100000, adSeek = 0x400000 };
enum ConnectModeEnum { adModeUnknown = 0, adModeShareExclusive = 12, adModeShareDenyNone = 16 };
enum FieldAttributeEnum { adFldIsNullable = 0x20, adFldMayBeNull = 0x40 };

enum DataTypeEnum {
    adEmpty = 0,
    adSmallInt = 2,
    adInteger = 3,
    adSingle = 4,
    adDouble = 5,
    adCurrency = 6,
    adDate = 7,
    adBoolean = 11,
    adDecimal = 14,
    adTinyInt = 16,
    adUnsignedTinyInt = 17,
    adBigInt = 20,
    adBinary = 128,
    adNumeric = 131,
    adDBDate = 133,
    adDBTime = 134,
    adDBTimeStamp = 135,
    adChar = 129,
    adWChar = 130,
    adVarChar = 200,
    adLongVarChar = 201,
    adVarWChar = 202,
    adLongVarWChar = 203,
    adVarBinary = 204,
    adLongVarBinary = 205
};

class Connection;
class Recordset;

// One column of a recordset.
class Field {
  public:
    const std::string& Name() const { return name_; }
    int Type() const { return type_; }
    int32_t DefinedSize() const { return size_; }
    int Attributes() const { return attributes_; }
    // The value of the current row; raises 3021 at BOF/EOF.
    const Variant& Value() const;
    // Assigns into the current row (starts an edit when none is in progress); on a disconnected
    // recordset a text longer than the field or Null into a non-nullable field raises
    // adErrDataOverflow.
    void setValue(const Variant& v);
    Field& operator=(const Variant& v) {
        setValue(v);
        return *this;
    }
    const Variant& OriginalValue() const;

  private:
    friend class Recordset;
    Recordset* rs_ = nullptr;
    size_t index_ = 0;
    std::string name_;
    int type_ = adEmpty;
    int32_t size_ = 0;
    int attributes_ = adFldIsNullable | adFldMayBeNull;
};

class Recordset {
  public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    int CursorLocation = adUseServer;

    // Opens a SELECT (or, with adCmdTableDirect, a table name) on the connection.
    void Open(const std::string& source, Connection& conexao, int cursorType = adOpenForwardOnly,
              int lockType = adLockReadOnly, int options = adOptionUnspecified);
    // The same for a SELECT with "?" parameters, given in order (a command's Parameters): the
    // connection prepares a statement it is given again only once.
    void Open(const std::string& source, Connection& conexao,
              const std::vector<Variant>& parametros, int cursorType = adOpenForwardOnly,
              int lockType = adLockReadOnly, int options = adOptionUnspecified);
    // Opens with the columns `source` returns and no row, without running it: for a row the
    // caller knows to be new, AddNew and Update then insert it as after an Open that found
    // nothing.
    void OpenEmpty(const std::string& source, Connection& conexao,
                   const std::vector<Variant>& parametros, int cursorType = adOpenForwardOnly,
                   int lockType = adLockReadOnly);
    // Disconnected recordset: append fields, then Open() without a source.
    void FieldsAppend(const std::string& nome, int tipo, int32_t tamanho = 0,
                      int atributos = adFldIsNullable | adFldMayBeNull);
    void Open();
    void Close();
    int State() const;

    bool Bof() const;  // ADO BOF (EOF is a C macro, so both take this spelling)
    bool Eof() const;
    void MoveFirst();
    void MoveNext();
    void MovePrevious();  // client cursors only
    void MoveLast();      // client cursors only
    // Client cursors: number of rows; server forward-only cursors: -1.
    int32_t RecordCount() const;
    // 1-based position of the current row on a client cursor; -1 elsewhere.
    int32_t AbsolutePosition() const;

    size_t FieldCount() const;
    Field& Fields(const std::string& nome);  // without regard to case; 3265 when absent
    Field& Fields(size_t indice);
    Variant& operator[](const std::string& nome) = delete;  // use Fields(nome).Value()

    // Find("campo = valor") / Find("campo Like 'abc%'") from the current row forward (or
    // backward); values are 'text', numbers, #dates# or Null. Leaves EOF (BOF) when not found.
    void Find(const std::string& criterio, int32_t saltar = 0, int direcao = adSearchForward);

    void AddNew();
    // Writes the pending edit: INSERT for AddNew, UPDATE by primary key (all original values
    // where the table has none). A write that touches no row raises adErrRowNotFound.
    void Update();
    void CancelUpdate();
    int EditMode() const;
    void Delete();  // deletes the current row (DELETE by key on connected recordsets)

    bool Supports(int opcao) const;  // index seeks are never supported

  private:
    friend class Field;
    friend class Connection;
    void abrir(const std::string& sql, Connection& conexao, const std::vector<Variant>& parametros,
               int cursorType, int lockType, bool semLinhas);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The connection. ConnectionString is ADO-style "KEY=value;..."; Open() chooses the driver:
//   DRIVER=Firebird/InterBase(r) driver;UID=..;PWD=..;DBNAME=server  -> Firebird client library
//     (a DBNAME starting with "/" is a local file opened with the embedded engine);
//   Provider=SQLOLEDB...;Initial Catalog=..;User ID=..;Password=..;Data Source=..  -> ODBC
//     (the ODBC driver name from TECORA_SQLSERVER_ODBC_DRIVER);
//   PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=..;Jet OLEDB:Database Password=..  -> ODBC
//     (driver from TECORA_ACCESS_ODBC_DRIVER);
//   ODBC;<odbc connection string>  -> ODBC as given.
class Connection {
  public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string ConnectionString;
    int Mode = adModeUnknown;

    // One statement as it went to the driver (for benchmarks that replay a job's SQL).
    struct Comando {
        enum Tipo { Consulta, Execucao, Inicio, Confirmacao, Desfazer } tipo;
        std::string sql;
        std::vector<Variant> parametros;
    };
    // When set before Open, receives every statement and transaction call sent to the driver
    // (a copy of its own, which it may keep by moving it).
    std::function<void(Comando&&)> Rastro;
    // When set before Open, nothing the session changes stays: it all runs in one outer
    // transaction that Close rolls back, BeginTrans/CommitTrans/RollbackTrans becoming
    // savepoints in it. Open fails on a back-end without savepoints.
    bool Ensaio = false;

    void Open();
    void Close();  // raises 3704 when not open
    int State() const;
    // Executes a statement outside a recordset; returns the rows affected. Outside an explicit
    // transaction each statement commits by itself.
    int32_t Execute(const std::string& sql, int opcoes = adOptionUnspecified);
    // The same with "?" parameters, given in order: a statement with parameters is prepared once
    // per connection and kept, so a job that repeats it per row pays its preparation once.
    int32_t Execute(const std::string& sql, const std::vector<Variant>& parametros,
                    int opcoes = adOptionUnspecified);
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const;
    // Savepoints inside the open transaction: a part of it undone alone, the rest kept. False
    // from SupportsSavepoints where the back-end has none (Jet); the others then raise.
    bool SupportsSavepoints() const;
    void Savepoint(const std::string& nome);
    void RollbackToSavepoint(const std::string& nome);
    void ReleaseSavepoint(const std::string& nome);
    // Columns schema rowset (TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE,
    // CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE, ORDINAL_POSITION) restricted by
    // (catalog, schema, table, column); empty restrictions match everything. Names compare
    // without regard to case. DATA_TYPE is the ADO type code.
    void OpenSchema(int esquema, const std::vector<Variant>& restricoes, Recordset& destino);
    // Compacts the database where the engine supports it; a clear error elsewhere.
    void Compact();
    // Which driver is in use: "firebird" or "odbc".
    std::string Driver() const;

    struct Impl;

  private:
    friend class Recordset;
    std::unique_ptr<Impl> impl_;
};

// Creates an empty Firebird database named by the DBNAME of a Firebird connection string (UID and
// PWD as given), with WIN1252 as its default character set. For tests and sample installations.
void CreateFirebirdDatabase(const std::string& connectionString);

}  // namespace tecora::ado
