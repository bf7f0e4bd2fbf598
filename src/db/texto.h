// Text helpers shared by the SQL builders and the importers.
#pragma once

#include <string>

#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora {

std::string TiraNulo(const Variant& valor);
double ValorNumerico(const Variant& valor);
bool Vazio(const Variant& valor = Variant());
std::string TrataAspas(Execucao& ex, const Variant& texto);
std::string Aspas(Execucao& ex, const Variant& texto);
std::string ListaSql(const Variant& texto);
std::string NomeProprio(const Variant& texto);
std::string TiraAcentos(std::string& texto);
std::string ConverteDataDbf(const std::string& texto);
std::string NomeComputador();
std::string VersaoSistema();
// "major.minor.revision"
std::string VersaoTexto();
inline const char* const NomePrograma = "Tecora";
std::string UCase(const std::string& s);  // UTF-8 aware for Portuguese letters
std::string LCase(const std::string& s);
// Every occurrence of `de` replaced by `para` (VB Replace).
std::string Replace(std::string s, const std::string& de, const std::string& para);

}  // namespace tecora
