// The progress and status windows over the user-interface stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tecora {

void MostraMensagem(const std::string& texto, int16_t valor = 0);
void AtualizaBarra(int32_t valor, int32_t maximo);
// A second line under the fixed message window's text (how much is committed, for instance);
// it stays while the window's text changes, until the window closes.
void MostraDetalhe(const std::string& texto);
void FechaMensagem();
void MostraCarregando(const std::string& pagina, const std::optional<std::string>& rotulo = {},
                      const std::optional<std::string>& titulo = {});
void AtualizaCarregando(int32_t valor, int32_t maximo,
                        const std::optional<std::string>& pagina = {},
                        const std::optional<std::string>& rotulo = {});
void FechaCarregando();
void TextoStatus(const std::string& texto, bool aguarde = false);
std::string UsuarioStatus();
// Panel 1 of the status line (the retry notice is put there and taken back).
std::string StatusPainel1();
void DefinirStatusPainel1(const std::string& texto);
// The user-name panel.
void DefinirUsuarioStatus(const std::string& nome);
// Waits that many seconds, letting events run; also ends across midnight.
void Pausa(float segundos);
// Opens the file with the desktop's default program, only in an interactive session.
void AbrirDocumento(long janela, const std::string& caminho);
// Closes every window (the end of the program).
void FechaJanelas();

}  // namespace tecora
