#include "startup/registro_execucao.h"

#include <cstdio>

#include "db/banco.h"
#include "db/contexto.h"
#include "platform/ini.h"
#include "platform/registro.h"
#include "platform/ui.h"
#include "startup/sub_main.h"

namespace tecora {

namespace {

const char* textoStatus(int status) {
    switch (status) {
        case SaidaOk:
            return "ok";
        case SaidaInicio:
            return "encerrado no início";
        case SaidaJobInvalido:
            return "job inválido";
        case SaidaComProblemas:
            return "com problemas";
        case SaidaOutraInstancia:
            return "outra instância em execução";
        default:
            return "?";
    }
}

std::string semAspasDuplas(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != '"') r += c;
    return r;
}

}  // namespace

int ExecutarRegistrando(const std::string& linhaComando, bool instanciaUnica) {
    RegistroExecucao registro(linhaComando);
    registro.segredo(SenhaFirebird(false));
    registro.segredo(SenhaFirebird(true));
    registro.segredo(SenhaAccess());
    std::vector<std::string> elementos = Split(linhaComando, '|');
    std::string ini = elementos.empty() ? "" : semAspasDuplas(elementos[0]);
    std::string job = elementos.size() < 2 ? "" : semAspasDuplas(elementos[1]);
    if (!ini.empty()) {
        registro.linha("INI: " + ini);
        // The SQL Server password is an INI value: it may appear in a connection error.
        try {
            if (ArquivoExiste(ini)) registro.segredo(LerIni("DADOS", "PASS_DB", std::nullopt, ini));
        } catch (...) {
        }
    }
    if (!job.empty()) {
        std::vector<std::string> partes = Split(job, ':');
        registro.linha("job: " + partes[0]);
        std::string processos;
        for (size_t i = 1; i < partes.size(); ++i)
            if (!partes[i].empty()) processos += (processos.empty() ? "" : ", ") + partes[i];
        if (partes.size() > 1) registro.linha("processos: " + processos);
    }

    ui::Observar([&registro](const std::string& tipo, const std::string& titulo,
                             const std::string& texto, const std::string& resposta) {
        registro.caixa(tipo, titulo, texto, resposta);
    });
    int status = ExecutarLinhaComando(linhaComando, instanciaUnica);
    ui::Observar(nullptr);

    const Contexto::Contagem& c = ctx().contagem;
    registro.contagem("processos importados", std::to_string(c.processosImportados));
    registro.contagem("lançamentos gravados", std::to_string(c.lancamentosGravados));
    for (const auto& [arquivo, registros] : c.arquivos)
        registro.contagem("arquivo gravado",
                          arquivo + " (" + std::to_string(registros) + " registros)");

    std::string caminho = CaminhoRegistro(), erro;
    bool gravado = AcrescentarRegistro(caminho, registro.bloco(status), 1024 * 1024, 3, &erro);

    // Another instance ends silently; every other batch run says in one line what it did.
    if (status != SaidaOutraInstancia && !ui::atual().interativo()) {
        std::string resumo = "Tecora: " + (job.empty() ? std::string("(sem job)") : job) +
                             " status " + std::to_string(status) + " (" + textoStatus(status) +
                             "); processos importados " + std::to_string(c.processosImportados) +
                             ", lançamentos gravados " + std::to_string(c.lancamentosGravados) +
                             ", arquivos gravados " + std::to_string(c.arquivos.size()) + "; ";
        resumo += gravado ? "registro em " + caminho : "registro não gravado: " + erro;
        std::fprintf(stderr, "%s\n", registro.ocultar(resumo).c_str());
    } else if (!gravado) {
        std::fprintf(stderr, "Tecora: registro não gravado: %s\n", erro.c_str());
    }
    return status;
}

}  // namespace tecora
