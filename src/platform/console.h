// The program's text on its standard output and error: UTF-8 inside the program, as it is on a
// pipe, a file or a POSIX terminal; UTF-16 on a Windows console, so that accents come out right
// whatever its code page (850, 1252, ...).
#pragma once

#include <cstdio>
#include <string>

namespace tecora {

// Windows: the program is a windowed one and gets no console of its own; started from a
// console (cmd, PowerShell) it writes to that one, and with its output redirected to the file or
// pipe it was given. Called once, first thing. POSIX: nothing to do.
void PrepararConsole();
// Writes the text to `fluxo` (stdout or stderr).
void EscreverSaida(std::FILE* fluxo, const std::string& texto);

}  // namespace tecora
