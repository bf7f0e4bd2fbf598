// The interface file of a run and its record in the finance database.
//
// A rename and a commit cannot be one step, so the pair is made recoverable: a run records its
// file (CONFIGINTEGRACAO, integration "TECORA", field "ARQUIVO <token>") before it writes it
// under a temporary name of its own, records it as sent in the same transaction as the marks,
// the log rows and the stamp, and only then gives it its final name and forgets the record.
// The next file job of the installation finishes what a stopped run left: a file recorded as
// sent gets its name, a file only prepared is removed. The receiver takes "RVK*.in" only, so a
// temporary file (".<name>.<token>.tmp") is never read.
//
// Several installations may deliver into one folder: a final name is never replaced, and a
// name is taken only when neither the file nor another run's temporary file for it exists; the
// next second is tried otherwise.
#pragma once

#include <string>

#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora::acon {

// A dry run's file: the receiver takes only "RVK*.in", so this one is left alone.
inline const std::string SufixoPrevia = ".previa";

class ArquivoInterface {
  public:
    // The file of `prefixo` ("RVKAR", "RVKAP") named after the clock reading `quando`.
    ArquivoInterface(Execucao& ex, std::string diretorio, std::string prefixo, VbDate quando);
    // Before the commit, takes back what preparar did.
    ~ArquivoInterface();
    ArquivoInterface(const ArquivoInterface&) = delete;
    ArquivoInterface& operator=(const ArquivoInterface&) = delete;

    // Chooses the final name, records the file as prepared (committed on its own) and writes
    // the text (UTF-8, stored as Windows-1252) under the run's own temporary name, synced.
    // VbError on failure, with nothing left behind.
    void preparar(const std::string& texto);
    // Inside the transaction that records what was sent: the record now says "sent".
    void confirmar();
    // After that commit: the final name; the record is forgotten. VbError on failure, the
    // file then waits for the next run under its temporary name.
    void publicar();
    // Before the commit: removes the temporary file and its record, unless the record already
    // says "sent" (a commit whose answer was lost), which the next run then publishes.
    void desfazer() noexcept;

    // The final name, once preparar has chosen it.
    const std::string& nome() const { return nome_; }
    std::string caminho() const { return diretorio_ + nome_; }
    // Counts the published file and its records (lines of `texto`) for the run log.
    void contar(const std::string& texto) const;

  private:
    Execucao& ex;
    std::string diretorio_, prefixo_, sufixo_, token_, nome_, temporario_;
    VbDate quando_;
    bool registrado_ = false, escrito_ = false, confirmado_ = false, publicado_ = false;
};

// At the start of a file job: the files that stopped runs of this installation left, finished
// (published when recorded as sent, removed when only prepared). Other installations' files in
// the same folder are left alone. `diretorio` is the output folder of this run, used for records
// that could not keep their own.
void ConcluiArquivosPendentes(Execucao& ex, const std::string& diretorio);

}  // namespace tecora::acon
