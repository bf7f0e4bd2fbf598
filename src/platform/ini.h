// INI settings and file checks: Windows private-profile semantics on real files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tecora {

// Private-profile primitives. Sections and keys without regard to case, values trimmed,
// at most `limite` characters returned. Writes update the key in place (or add it and its
// section) and leave every other line, comment and line ending untouched.
std::string GetPrivateProfileString(const std::string& secao, const std::string& chave,
                                    const std::string& padrao, const std::string& arquivo,
                                    size_t limite = 127);
bool WritePrivateProfileString(const std::string& secao, const std::string& chave,
                               const std::string& valor, const std::string& arquivo);
// Replaces a file's contents without ever leaving half of it: a symbolic link is followed, the
// file keeps its owner, mode and hard links.
bool GravarArquivoPreservando(const std::string& arquivo, const std::string& conteudo);

// The existing file whose name matches without regard to case (the path as given otherwise).
std::string ResolverSemCaixa(const std::string& caminho);
// The file a call uses: `arquivo` when not blank, else DiretorioWindows() + "Tecora.INI".
std::string ArquivoIni(const std::string& arquivo);

std::string LerIni(const std::string& secao, const std::string& chave,
                   const std::optional<std::string>& padrao = std::nullopt,
                   const std::string& arquivo = "");
// LerIni for a value that names a file or folder: one longer than 127 characters is an error
// (path not found, naming the key and the length) instead of a cut path.
std::string LerIniCaminho(const std::string& secao, const std::string& chave,
                          const std::optional<std::string>& padrao = std::nullopt,
                          const std::string& arquivo = "");
void GravarIni(const std::string& secao, const std::string& chave, const std::string& valor,
               const std::string& arquivo = "");
// Result of the last GravarIni (0 = failure, or not written).
int16_t ResultadoGravacaoIni();
// While on, GravarIni writes nothing, silently (a default read is not written back either): a
// dry run leaves every INI file as it was.
void ManterIniComoEsta(bool sim);

// $XDG_CONFIG_HOME, else ~/.config (HOME, else the account's home), with a trailing "/";
// "" when the account has no home at all.
std::string DiretorioWindows();
std::string AcrescentaBarra(const std::string& caminho);
// With `motivo`, the text of the box it showed (or "" for none) is given there too.
bool ArquivoExiste(const std::string& caminho, bool mostrarMensagem = false,
                   std::string* motivo = nullptr);
// The same lookup without any box, for a caller that reports a missing file in its own words.
bool ArquivoPresente(const std::string& caminho);

// Modes of AbrirArquivo.
constexpr int ModoBinario = 1, ModoLeitura = 2, ModoGravacao = 3, ModoAcrescimo = 4;
// Opens a file under the next free file number (1..511) and returns the number; with an
// unknown mode nothing is opened and the free number is still returned.
int AbrirArquivo(const std::string& caminho, int modo = ModoBinario);
int FreeFile();
void FecharArquivo(int numero);
// The stream of an open file number (nullptr when not open).
std::FILE* ArquivoAberto(int numero);

// The directory of the running executable, with a trailing "/".
std::string DiretorioPrograma();
// The host name.
std::string NomeMaquina();

}  // namespace tecora
