/*
 * Supports tests parameterised by back-end. SetUp skips when the back-end cannot run here,
 * otherwise builds a fresh database with the schema and connects a new Execucao to it. conectar
 * can move to another database, dropping the earlier server one. novaExecucao clears run state but
 * keeps the connection, and TearDown releases the code base, database and folder.
 */
#include "support/banco_contexto.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "db/execucao.h"
#include "dbf/clsCodeBase.h"

namespace tecora::teste {

std::string lerArquivo(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void BancoContexto::SetUp() {
    std::string motivo = backEnd().indisponivel();
    if (!motivo.empty()) GTEST_SKIP() << motivo;
    conectar(backEnd().novoBanco(scriptEsquema()));
}

void BancoContexto::conectar(const BancoTeste& banco) {
    // An open earlier connection is closed. A server database other than the new one is dropped,
    // so switching does not leave it behind.
    if (ex().conexao && ex().conexao->State() == ado::adStateOpen) ex().conexao->Close();
    if (!banco_.nomeNoServidor.empty() && banco_.nomeNoServidor != banco.nomeNoServidor)
        removerBanco(banco_);
    banco_ = banco;
    raiz_ = banco_.pasta + "/";
    execucao_ = std::make_unique<Execucao>();
    Execucao& c = ex();
    c.tipoBanco = backEnd().tipoBanco;
    c.conexao = abrir(banco_.conexao);
    if (configuracaoExemplo_) executarScript(*c.conexao, TECORA_SOURCE_DIR "/sql/demo_config.sql");
}

void BancoContexto::TearDown() {
    // A failed test shows the boxes the program showed: the error report says why.
    if (HasFailure())
        for (const auto& cx : caixas_->caixas)
            std::cerr << "box: " << cx.titulo << ": " << cx.texto << "\n";
    // An open code base is finalised before the Execucao holding it is replaced.
    if (clsCodeBase* cb = ex().codeBaseAberto()) cb->Finalizar();
    execucao_ = std::make_unique<Execucao>();
    removerBanco(banco_);
    std::error_code ec;
    // The size check means an empty pasta, which gives raiz_ "/", removes nothing. The error_code
    // overload keeps a failed removal from throwing.
    if (raiz_.size() > 1) std::filesystem::remove_all(raiz_, ec);
}

void BancoContexto::novaExecucao() {
    // The connection and kind are taken out before the Execucao is replaced, since the new object
    // would otherwise drop them; the rest of the run state starts empty.
    auto conexao = std::move(ex().conexao);
    std::string tipo = ex().tipoBanco;
    execucao_ = std::make_unique<Execucao>();
    ex().conexao = std::move(conexao);
    ex().tipoBanco = tipo;
}

void BancoContexto::sql(const std::string& texto) { ex().conexao->Execute(texto); }

Variant BancoContexto::valor(const std::string& consulta) {
    return teste::valor(*ex().conexao, consulta);
}

std::vector<std::string> BancoContexto::linhas(const std::string& consulta) {
    return teste::linhas(*ex().conexao, consulta);
}

std::string BancoContexto::um(const std::string& consulta) {
    auto l = linhas(consulta);
    return l.empty() ? "<none>" : l[0];
}

std::vector<std::string> BancoContexto::textosCaixas() {
    std::vector<std::string> r;
    for (const auto& c : caixas_->caixas) r.push_back(c.texto);
    return r;
}

}  // namespace tecora::teste
