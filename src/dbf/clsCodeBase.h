// The dBASE work area: one engine context and a fixed list of tables, each with up to
// NoMaxNtxs Clipper indexes, opened the first time they are selected and kept open until
// Finalizar. Arrays follow the callers' VB arrays: slot 0 exists and is not used.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vb.h"

namespace tecora {

class clsCodeBase {
  public:
    using Lista = std::vector<std::string>;
    using Lista2 = std::vector<std::vector<std::string>>;
    using Handles = std::vector<int32_t>;
    using Handles2 = std::vector<std::vector<int32_t>>;

    // Public state, in declaration order.
    int32_t CBNumero = 0;
    int16_t NoMaxNtxs = 0;
    int16_t NumDbfs = 0;
    Handles mVarPtrDbfs;
    Handles2 mVarPtrNtxs;
    int32_t DBFAtual = 0;
    int32_t NTXAtual = 0;
    bool DBFEof = false;
    bool DBFBof = false;
    bool SetDeletedOff = false;
    // Called after each error box of the work area (the run counts them as problems).
    std::function<void()> AoErro;

    clsCodeBase() = default;
    ~clsCodeBase();
    clsCodeBase(const clsCodeBase&) = delete;
    clsCodeBase& operator=(const clsCodeBase&) = delete;

    void Commitall();
    bool LocateFor(clsCodeBase& objCb, const std::string& Campo, const std::string& chave,
                   const std::string& sentido = "ASC");
    void DBFAtualizar(const std::string& cNomeCpo, const std::string& vCpo);
    void DBFAtualizar(const std::string& cNomeCpo, const Variant& vCpo);
    void DBFAtualizar(const std::string& cNomeCpo, const char* vCpo) {
        DBFAtualizar(cNomeCpo, std::string(vCpo));
    }
    void dbfExcluir(std::optional<bool> bConfirmar = std::nullopt,
                    std::optional<std::string> cMensagem = std::nullopt);
    void DBFGoBottom();
    void DBFGotop();
    void DBFIncluir(const Lista& cCampo, const Lista& cValor);
    void DBFSkip(int32_t nRegs = 1);
    std::string FieldGet(int32_t dbf, const std::string& Nome, bool RemoveEspaco = false);
    void NtxSelect(const std::string& cNomeNtx);
    int32_t DBFSeek(const std::string& cChave, const std::string& cCampo);

    // ptrNtxs / ptrDbfs: the handle arrays.
    void ptrNtxs(const Handles2& v) { mVarPtrNtxs = v; }
    const Handles2& ptrNtxs() const { return mVarPtrNtxs; }
    void ptrDbfs(const Handles& v) { mVarPtrDbfs = v; }
    const Handles& ptrDbfs() const { return mVarPtrDbfs; }

    int32_t DBFSelect(const std::string& cNomeDbf);

    // DBFNtxs / DBFPaths / DbfNames: the lists.
    void DBFNtxs(const Lista2& v) { dbfNtxs_ = v; }
    const Lista2& DBFNtxs() const { return dbfNtxs_; }
    void DBFPaths(const Lista& v) { dbfPaths_ = v; }
    const Lista& DBFPaths() const { return dbfPaths_; }
    void DbfNames(const Lista& v) { dbfNames_ = v; }
    const Lista& DbfNames() const { return dbfNames_; }

    void Finalizar();
    void Inicializar();
    int32_t RecordCount();
    int32_t AbsolutePosition();

  private:
    void pular(int32_t n);  // skips over deleted records; raises on engine failure
    [[noreturn]] void falhaMotor(int32_t codigo);

    int32_t cb_ = 0;  // copy of the context handle
    // Fields found by name, with their type, by table handle (handles are not reused while the
    // process runs; a closed table's entries go with Finalizar).
    struct CampoAchado {
        int32_t handle, tipo;
    };
    std::unordered_map<int32_t, std::unordered_map<std::string, CampoAchado>> campos_;
    Lista dbfNames_;
    Lista dbfPaths_;
    Lista2 dbfNtxs_;
};

}  // namespace tecora
