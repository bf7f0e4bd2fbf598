// The rules start-up holds an installation to before it opens the database, in one place:
// start-up applies them and ends a run on the first one broken; `tecora --check` applies the
// same ones and reports each, so the check passes exactly the installations start-up accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/instancia.h"

namespace tecora {

// A rule of start-up that an installation breaks.
struct FalhaInicio {
    int status = 1;        // the exit status start-up ends with (1, or 4 for a lock held); 3 for
                           // what only the check reports (a run goes on)
    std::string item;      // the line of the check it belongs to
    int32_t linha = 0;     // the step of Sub_Main that reports it
    int32_t numero = 0;    // a run-time error reported through TrataErro; 0: a box of its own
    std::string mensagem;  // what start-up shows: the box's text, or the error's description
    std::string titulo;    // the box's title; "" for the usual one
    std::string texto;     // the check's line: what was found and what to do
};

enum class ModoTrava {
    Tomar,     // start-up: takes the installation's lock and keeps it in `trava`
    Ignorar,   // a run without the lock (a test running jobs in one process)
    Examinar,  // the check: looks at the lock's place, creating and locking nothing
};

// Every rule that the installation whose INI file is `caminhoIni` breaks, in the order start-up
// applies them (a missing INI file ends the list). Nothing is written: a key read with a default
// is not written back.
std::vector<FalhaInicio> FalhasDeInicio(const std::string& caminhoIni, ModoTrava modo,
                                        TravaInstalacao& trava);

// The items of the check that the rules speak for.
inline constexpr const char* ItemIni = "INI";
inline constexpr const char* ItemChaves = "INI chaves";
inline constexpr const char* ItemTrava = "Trava da instalação";
inline constexpr const char* ItemConexao = "Banco conexão";

}  // namespace tecora
