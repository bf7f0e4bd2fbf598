#include "startup/sub_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/banco.h"
#include "db/configuracao.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/procedimentos.h"
#include "db/texto.h"
#include "export/interface_acon.h"
#include "import/despesas.h"
#include "import/processos.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/instancia.h"
#include "platform/interrupcao.h"
#include "platform/io.h"
#include "platform/janelas.h"
#include "platform/ui.h"
#include "startup/guarda_execucao.h"
#include "startup/pedido.h"
#include "startup/registro_execucao.h"
#include "startup/regras_inicio.h"
#include "startup/verificacao_instalacao.h"

namespace tecora {

namespace {

const char* const LocalSubMain = "Tecora.Sub_Main";

#ifdef _WIN32
// The usage on Windows: boxes on the desktop, the run log under %LOCALAPPDATA%, the installation
// lock a file beside the INI. A change to the jobs or options goes into both texts. Lines of at
// most 79 characters: a classic console is 80 wide.
constexpr const char* kUsoWindows =
    "Uso: tecora.exe \"<arquivo INI>|<JOB>[:<processo>[:<processo>...]]\"\n"
    "     tecora.exe --dry-run \"<arquivo INI>|<JOB>[:<processo>...]\"\n"
    "     tecora.exe --check [--json] \"<arquivo INI>\"\n"
    "\n"
    "Jobs:\n"
    "  IMP_PROCESSO[:n...]    importa os processos listados (sem lista: os marcados)\n"
    "  IMP_DESPESAS:n[:n...]  importa os processos listados e suas despesas\n"
    "  ACON2000_FATURAMENTO   gera o arquivo de contas a receber para o ACON2000\n"
    "  ACON2000_LANCAMENTOS   gera o arquivo de contas a pagar para o ACON2000\n"
    "\n";
// After the INI keys (TextoChavesIni).
constexpr const char* kUsoWindowsFim =
    "Uma execução por instalação (arquivo INI) de cada vez nesta máquina.\n"
    "\n"
    "Status de saída: 0 ok; 1 o início encerrou o programa; 2 job ou opção\n"
    "  inválidos; 3 o job relatou ao menos um problema; 4 outra instância em\n"
    "  execução (nesta máquina, ou o job de outra estação no mesmo banco por\n"
    "  TECORA_ESPERA_EXECUCAO_S segundos, padrão 60).\n"
    "\n"
    "As mensagens e perguntas aparecem em caixas do Windows. Com a variável\n"
    "TECORA_ANSWERS (ou sem área de trabalho, como num serviço), vão para a saída\n"
    "de erros e as respostas vêm, uma por linha, do arquivo que ela indica\n"
    "(\"yes\"/\"no\", um texto, ou \"<cancel>\").\n"
    "Cada execução acrescenta um bloco ao registro\n"
    "  %LOCALAPPDATA%\\Tecora\\tecora.log (outro arquivo: TECORA_LOG).\n"
    "Ao conectar, o servidor tem TECORA_ESPERA_CONEXAO_S segundos (padrão 15)\n"
    "  para responder.\n"
    "\n"
    "  --dry-run   ensaio: executa o job sobre os dados reais e desfaz tudo no fim\n"
    "              (banco, tabelas do Dovane, INI, Import.log); o arquivo de\n"
    "              interface vai para RVKAR/RVKAP<data>.in.previa, que o ACON2000\n"
    "              não lê; o relatório do que uma execução real faria sai na saída\n"
    "              padrão e no registro\n"
    "  --check     confere a instalação sem gravar nada (status 0 ok, 3 avisos,\n"
    "              1 erro)\n"
    "  --json      com --check: uma linha JSON por item na saída padrão\n"
    "  --version   mostra a versão\n"
    "  --help, /?  mostra este texto\n"
    "Uma opção desconhecida, ou opções que não combinam, terminam com status 2.\n";
#endif

void uso(std::FILE* saida = stdout) {
#ifdef _WIN32
    EscreverSaida(saida, std::string(kUsoWindows) + TextoChavesIni(79) + kUsoWindowsFim);
#else
    std::fprintf(
        saida,
        "Uso: tecora \"<arquivo INI>|<JOB>[:<processo>[:<processo>...]]\"\n"
        "     tecora --dry-run \"<arquivo INI>|<JOB>[:<processo>...]\"\n"
        "     tecora --check [--json] \"<arquivo INI>\"\n"
        "\n"
        "Jobs:\n"
        "  IMP_PROCESSO[:n...]     importa os processos listados (sem lista: todos os marcados)\n"
        "  IMP_DESPESAS:n[:n...]   importa os processos listados e suas despesas\n"
        "  ACON2000_FATURAMENTO    gera o arquivo de contas a receber para o ACON2000\n"
        "  ACON2000_LANCAMENTOS    gera o arquivo de contas a pagar para o ACON2000\n"
        "\n");
    // Every key the program reads, from the one table of them.
    std::fprintf(saida, "%s", TextoChavesIni(79).c_str());
    std::fprintf(
        saida,
        "\n"
        "Status de saida: 0 ok; 1 o inicio encerrou o programa; 2 job ou opcao invalidos;\n"
        "  3 o job relatou ao menos um problema; 4 outra instancia em execucao (nesta\n"
        "  maquina, ou o job de outra estacao no mesmo banco por TECORA_ESPERA_EXECUCAO_S\n"
        "  segundos, padrao 60); 143 interrompido por SIGTERM (130 SIGINT, 129 SIGHUP).\n"
        "\n"
        "Sem terminal, as caixas vao para stderr e as respostas vem, uma por linha, do\n"
        "arquivo indicado por TECORA_ANSWERS (\"yes\"/\"no\", um texto, ou \"<cancel>\").\n"
        "Cada execucao acrescenta um bloco ao registro $XDG_STATE_HOME/tecora/tecora.log\n"
        "  (~/.local/state/tecora/tecora.log; outro arquivo: TECORA_LOG).\n"
        "Ao conectar, o servidor tem TECORA_ESPERA_CONEXAO_S segundos (padrao 15) para\n"
        "  responder.\n"
        "\n"
        "  --dry-run   ensaio: executa o job sobre os dados reais e desfaz tudo no fim (banco,\n"
        "              tabelas do Dovane, INI, Import.log); o arquivo de interface vai para\n"
        "              RVKAR/RVKAP<data>.in.previa, que o ACON2000 nao le; o relatorio do que uma\n"
        "              execucao real faria sai em stdout e no registro\n"
        "  --check     confere a instalacao sem gravar nada (status 0 ok, 3 avisos, 1 erro)\n"
        "  --json      com --check: uma linha JSON por item em stdout\n"
        "  --version   mostra a versao\n"
        "  --help, -h  mostra este texto\n"
        "Uma opcao desconhecida, ou opcoes que nao combinam, terminam com status 2.\n");
#endif
}

// One line and the usage on stderr, status 2.
int opcaoInvalida(const std::string& texto) {
    EscreverSaida(stderr, "tecora: " + texto + "\n");
    uso(stderr);
    return SaidaJobInvalido;
}

// The program's arguments from `desde` on, joined with single blanks into one command line.
std::string juntar(int argc, char** argv, int desde) {
    std::string linha;
    for (int i = desde; i < argc; ++i) {
        if (i > desde) linha += ' ';
        linha += argv[i];
    }
    return linha;
}

}  // namespace

void VerConfigNota(Execucao& ex) {
    RecordsetPtr rs;
    ex.nota.clear();
    AbrirRs(ex, rs, "SELECT NOTA FROM CONFIGMIRABE", ado::adUseClient, ado::adOpenKeyset,
            ado::adLockPessimistic, -1);
    if (!rs->Eof()) ex.nota = UCase(TiraNulo(rs->Fields("Nota").Value()));
    FecharRs(rs, true);
}

void VerConfig(Execucao& ex) {
    ex.baixaDireta = false;
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        AbrirRs(ex, rs, "select * from ConfigSotalu", ado::adUseClient, ado::adOpenKeyset,
                ado::adLockPessimistic, -1);
        linha = 20;
        if (!rs->Eof()) {
            const Variant& v = rs->Fields("Baixadireta").Value();
            if (!v.isNull() && v.toBool()) ex.baixaDireta = true;
        }
        linha = 30;
        FecharRs(rs, true);
    } catch (...) {
        TrataErro(ex, " Sotalu.basSotalu.VerConfig ", linha);
    }
}

namespace {

// A dry run from its start to its end: the database session, the customs writes and the INI
// files as the job leaves them are dropped on every path out, the error report's included.
class Ensaio {
  public:
    explicit Ensaio(Execucao& ex) : ex_(ex) {
        if (!ex.ensaio) return;
        io::reterEscritas(true);
        ManterIniComoEsta(true);
    }
    ~Ensaio() {
        if (!ex_.ensaio) return;
        fecharConexao(ex_);
        // Handles the work area still holds keep their writes in memory.
        io::reterEscritas(false);
        ManterIniComoEsta(false);
    }
    Ensaio(const Ensaio&) = delete;
    Ensaio& operator=(const Ensaio&) = delete;

    // Closes the run's connection on any path out: a dry run's real driver rolls back as it
    // closes; the server rolls back what a failed close leaves.
    static void fecharConexao(Execucao& ex) noexcept {
        try {
            if (ex.conexao && ex.conexao->State() == ado::adStateOpen) ex.conexao->Close();
        } catch (...) {
        }
    }

  private:
    Execucao& ex_;
};

// The run's status from its report, the connection closed before the installation's lock goes.
int terminar(Execucao& ex) {
    Ensaio::fecharConexao(ex);
    FechaJanelas();
    return ex.relatorio.Status();
}

int encerrar(Execucao& ex, int status) {
    ex.relatorio.Encerrar(status);
    return terminar(ex);
}

// Takes the installation's guard in the finance database; false when another workstation
// kept it through the whole wait, with why in the run log.
bool GuardarExecucao(Execucao& ex, GuardaExecucao& guarda) {
    const double limite = EsperaExecucaoSegundos();
    auto segundos = [](double s) { return std::to_string(static_cast<long>(s + 0.5)) + " s"; };
    EstadoGuarda e = guarda.Adquirir(ex.conexao->ConnectionString, limite, ex.ensaio, [&] {
        // A run may now wait a minute: whoever started it learns why at once.
        EscreverSaida(stderr,
                      "Tecora: outra estação executa um job desta instalação; aguardando até " +
                          segundos(limite) + "\n");
        std::fflush(stderr);
    });
    if (e == EstadoGuarda::OutraEstacao) {
        ex.relatorio.linhas.push_back("outra estação executa um job desta instalação; esperou " +
                                      segundos(guarda.SegundosEsperados()));
        return false;
    }
    if (guarda.SegundosEsperados() > 0)
        ex.relatorio.linhas.push_back("outra estação executava um job desta instalação; esperou " +
                                      segundos(guarda.SegundosEsperados()));
    return true;
}

// The job the request names, on the open run; false for a name no job has.
bool executarJob(Execucao& ex, const Pedido& pedido) {
    const std::string& job = pedido.job;
    if (job == "ACON2000_FATURAMENTO") {
        GerarArquivo_ACON2000_FATURA(ex, ex.caminhoIni);
    } else if (job == "ACON2000_LANCAMENTOS") {
        GerarArquivo_ACON2000_LANCAMENTOS(ex, ex.caminhoIni);
    } else if (job == "IMP_PROCESSO") {
        if (!pedido.processos.empty()) {
            ListaDeProcessos processos(ex);
            for (const std::string& p : pedido.processos)
                ImportarProcessos(ex, p, Origem::Riregi, ModoExecucao::Automatica);
        } else if (!pedido.comLista) {
            ImportarProcessos(ex, "", Origem::Riregi, ModoExecucao::Automatica);
        }
    } else if (job == "IMP_DESPESAS") {
        VerConfig(ex);
        // The keys of the postings and the clean-up of the process import serve the whole
        // list, not each process.
        CodigosDaExecucao codigos(ex);
        ListaDeProcessos processos(ex);
        for (const std::string& p : pedido.processos) {
            ImportarProcessos(ex, p, Origem::Riregi, ModoExecucao::Automatica);
            ImportarLanctos(ex, p, ExecucaoDespesas::Automatica);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace

int Executar(Execucao& ex, const Pedido& pedido, bool instanciaUnica) {
    TravaInstalacao trava;  // held until the run has ended, the dry run's undoing included
    GuardaExecucao guarda;  // the same, across the installation's workstations
    Ensaio modoEnsaio(ex);
    int32_t linha = 0;
    try {
        linha = 10;
        if (pedido.vazio) {
            ui::MsgBox("Nenhum parametro foi passado. O programa será fechado.", ui::vbCritical);
            return encerrar(ex, SaidaInicio);
        }
        linha = 20;
        ex.caminhoIni = pedido.caminhoIni;
        linha = 30;
        // The rules of the INI file, its lock and the values start-up refuses, as `--check`
        // applies them; the run ends on the first one broken.
        std::vector<FalhaInicio> falhas = FalhasDeInicio(
            ex.caminhoIni, instanciaUnica ? ModoTrava::Tomar : ModoTrava::Ignorar, trava);
        if (!falhas.empty()) {
            const FalhaInicio& f = falhas.front();
            linha = f.linha;
            if (f.status == SaidaOutraInstancia) return encerrar(ex, SaidaOutraInstancia);
            if (f.numero != 0)
                TrataErro(ex, LocalSubMain, f.linha, f.numero, f.mensagem);
            else if (f.titulo.empty())
                ui::MsgBox(f.mensagem, ui::vbCritical);
            else
                ui::MsgBox(f.mensagem, ui::vbCritical, f.titulo);
            return encerrar(ex, f.status);
        }
        LerConfiguracao(ex, linha);  // steps 50 and 60
        linha = 70;
        AbrirDB(ex, ado::adModeUnknown, ex.caminhoIni);
        linha = 75;
        // An Access database is a file of this machine: a second connection's open write
        // transaction would lock the whole file against the job's own writes. It takes no guard.
        if (ex.tipoBanco != "ACCESS" && !GuardarExecucao(ex, guarda))
            return encerrar(ex, SaidaOutraInstancia);
        linha = 80;
        VerConfigPlanoContas(ex);
        linha = 90;
        VerConfigNota(ex);
        linha = 100;
        if (!pedido.temJob) raiseVb(vberr::SubscriptOutOfRange);
        linha = 110;
        if (!executarJob(ex, pedido)) {
            ui::MsgBox("Parametro invalido - " + pedido.job, ui::vbCritical);
            ex.relatorio.Encerrar(SaidaJobInvalido);
        }
        linha = 120;
        FecharDB(ex);
        return terminar(ex);
    } catch (...) {
        TrataErro(ex, LocalSubMain, linha);
        return encerrar(ex, SaidaInicio);
    }
}

int ExecutarLinhaComando(const std::string& linhaComando, bool instanciaUnica, bool ensaio) {
    Execucao ex;
    ex.ensaio = ensaio;
    return Executar(ex, LerPedido(linhaComando), instanciaUnica);
}

int Sub_Main(int argc, char** argv) {
    // Before any library can install its own handlers.
    InstalarInterrupcao();
    // Options come first; the rest is the job's command line (or the INI of --check).
    bool check = false, json = false, ensaio = false, versao = false, ajuda = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string o = argv[i];
        if (o == "--check")
            check = true;
        else if (o == "--json")
            json = true;
        else if (o == "--dry-run")
            ensaio = true;
        else if (o == "--version")
            versao = true;
        else if (o == "--help" || o == "-h")
            ajuda = true;
        else
            return opcaoInvalida("opcao desconhecida: " + o);
        // The job's command line follows --dry-run as it stands.
        if (ensaio) {
            ++i;
            break;
        }
    }
#ifdef _WIN32
    // A Windows user asks a command for help with "/?"; it is never an INI path.
    if (i < argc && std::strcmp(argv[i], "/?") == 0) {
        ajuda = true;
        ++i;
    }
#endif
    const int argumentos = argc - i;
    if (versao || ajuda) {
        if (argc != 2)
            return opcaoInvalida(std::string(versao ? "--version" : "--help") +
                                 " nao combina com outros argumentos");
        if (versao)
            EscreverSaida(stdout, std::string(NomePrograma) + " " + VersaoTexto() + "\n");
        else
            uso();
        return SaidaOk;
    }
    if (ensaio) {
        if (check || json)
            return opcaoInvalida("opcao nao combina com --dry-run: " +
                                 std::string(check ? "--check" : "--json"));
        // The job's command line follows, joined as for a real run; no other option goes with it.
        if (argumentos == 0) return opcaoInvalida("--dry-run pede \"<arquivo INI>|<JOB>\"");
        if (argv[i][0] == '-')
            return opcaoInvalida(std::string("opcao nao combina com --dry-run: ") + argv[i]);
        ui::definir(ui::escolherPadrao());
        return ExecutarRegistrando(juntar(argc, argv, i), true, true);
    }
    if (check) {
        if (argumentos != 1) return opcaoInvalida("--check pede o caminho do arquivo INI");
        return ExecutarVerificacao(argv[i], json);
    }
    if (json) return opcaoInvalida("--json vai com --check");
    ui::definir(ui::escolherPadrao());
    return ExecutarRegistrando(juntar(argc, argv, i), true);
}

}  // namespace tecora
