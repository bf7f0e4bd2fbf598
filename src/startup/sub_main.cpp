#include "startup/sub_main.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/dialeto.h"
#include "db/erros.h"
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
#include "startup/registro_execucao.h"
#include "startup/regras_inicio.h"
#include "startup/verificacao_instalacao.h"

namespace tecora {

namespace {

const char* const LocalSubMain = "Tecora.Sub_Main";

std::string semAspasDuplas(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c != '"') r += c;
    return r;
}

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
    "\n"
    "Chaves do INI lidas: [TECORA] VERSAO; [Dados] DATABASE, Dovane, SERVER,\n"
    "  Dados; [DADOS] PWDB, USER_DB, PASS_DB; [SOTALU] DESP_VIGILUX.\n"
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
    EscreverSaida(saida, kUsoWindows);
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
        "\n"
        "Chaves do INI lidas: [TECORA] VERSAO, DIRETORIO_TRAVA; [Dados] DATABASE, Dovane,\n"
        "  SERVER, Dados; [DADOS] PWDB, USER_DB, PASS_DB; [SOTALU] DESP_VIGILUX.\n"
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

int terminar(int status) {
    FechaJanelas();
    return status;
}

}  // namespace

std::vector<std::string> Split(const std::string& texto, char separador) {
    std::vector<std::string> r;
    if (texto.empty()) return r;
    size_t i = 0;
    for (;;) {
        size_t p = texto.find(separador, i);
        if (p == std::string::npos) {
            r.push_back(texto.substr(i));
            break;
        }
        r.push_back(texto.substr(i, p - i));
        i = p + 1;
    }
    return r;
}

void VerConfigNota() {
    RecordsetPtr rs;
    ctx().nota.clear();
    AbrirRs(rs, "SELECT NOTA FROM CONFIGMIRABE", ado::adUseClient, ado::adOpenKeyset,
            ado::adLockPessimistic, -1);
    if (!rs->Eof()) ctx().nota = UCase(TiraNulo(rs->Fields("Nota").Value()));
    FecharRs(rs, true);
}

void VerConfig() {
    ctx().baixaDireta = false;
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        AbrirRs(rs, "select * from ConfigSotalu", ado::adUseClient, ado::adOpenKeyset,
                ado::adLockPessimistic, -1);
        linha = 20;
        if (!rs->Eof()) {
            const Variant& v = rs->Fields("Baixadireta").Value();
            if (!v.isNull() && v.toBool()) ctx().baixaDireta = true;
        }
        linha = 30;
        FecharRs(rs, true);
    } catch (...) {
        TrataErro(" Sotalu.basSotalu.VerConfig ", linha);
    }
}

namespace {

// A dry run from its start to its end: the database session, the customs writes and the INI
// files as the job leaves them are dropped on every path out, the error report's included.
class Ensaio {
  public:
    explicit Ensaio(bool ativo) : ativo_(ativo) {
        ctx().ensaio = ativo;
        if (!ativo) return;
        io::reterEscritas(true);
        ManterIniComoEsta(true);
    }
    ~Ensaio() {
        if (!ativo_) return;
        auto& c = ctx();
        try {
            if (c.conexao && c.conexao->State() == ado::adStateOpen) c.conexao->Close();
        } catch (...) {
            // the real driver has rolled back as it closed, or the server will
        }
        // Handles the work area still holds keep their writes in memory.
        io::reterEscritas(false);
        ManterIniComoEsta(false);
        c.ensaio = false;
    }
    Ensaio(const Ensaio&) = delete;
    Ensaio& operator=(const Ensaio&) = delete;

  private:
    bool ativo_;
};

// Takes the installation's guard in the finance database; false when another workstation
// kept it through the whole wait, with why in the run log.
bool GuardarExecucao(GuardaExecucao& guarda, bool ensaio) {
    auto& c = ctx();
    const double limite = EsperaExecucaoSegundos();
    auto segundos = [](double s) { return std::to_string(static_cast<long>(s + 0.5)) + " s"; };
    EstadoGuarda e = guarda.Adquirir(c.conexao->ConnectionString, limite, ensaio, [&] {
        // A run may now wait a minute: whoever started it learns why at once.
        EscreverSaida(stderr,
                      "Tecora: outra estação executa um job desta instalação; aguardando até " +
                          segundos(limite) + "\n");
        std::fflush(stderr);
    });
    if (e == EstadoGuarda::OutraEstacao) {
        c.linhasRegistro.push_back("outra estação executa um job desta instalação; esperou " +
                                   segundos(guarda.SegundosEsperados()));
        return false;
    }
    if (guarda.SegundosEsperados() > 0)
        c.linhasRegistro.push_back("outra estação executava um job desta instalação; esperou " +
                                   segundos(guarda.SegundosEsperados()));
    return true;
}

}  // namespace

int ExecutarLinhaComando(const std::string& linhaComando, bool instanciaUnica, bool ensaio) {
    auto& c = ctx();
    c.problemasReportados = 0;
    c.contagem = {};
    c.linhasRegistro.clear();
    ui::ZerarCaixasDeErro();
    TravaInstalacao trava;  // held until the run has ended, the dry run's undoing included
    GuardaExecucao guarda;  // the same, across the installation's workstations
    Ensaio modoEnsaio(ensaio);
    int32_t linha = 0;
    try {
        linha = 10;
        std::vector<std::string> elementos = Split(linhaComando, '|');
        if (elementos.empty()) {
            ui::MsgBox("Nenhum parametro foi passado. O programa será fechado.", ui::vbCritical);
            return terminar(SaidaInicio);
        }
        linha = 20;
        c.caminhoIni = semAspasDuplas(elementos[0]);
        linha = 30;
        // The rules of the INI file, its lock and the values start-up refuses, as `--check`
        // applies them; the run ends on the first one broken.
        std::vector<FalhaInicio> falhas = FalhasDeInicio(
            c.caminhoIni, instanciaUnica ? ModoTrava::Tomar : ModoTrava::Ignorar, trava);
        if (!falhas.empty()) {
            const FalhaInicio& f = falhas.front();
            linha = f.linha;
            if (f.status == SaidaOutraInstancia) return terminar(SaidaOutraInstancia);
            if (f.numero != 0)
                TrataErro(LocalSubMain, f.linha, f.numero, f.mensagem);
            else if (f.titulo.empty())
                ui::MsgBox(f.mensagem, ui::vbCritical);
            else
                ui::MsgBox(f.mensagem, ui::vbCritical, f.titulo);
            return terminar(f.status);
        }
        linha = 50;
        c.tipoBanco =
            UCase(TiraNulo(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), c.caminhoIni)));
        linha = 60;
        c.dirDovane = AcrescentaBarra(LerIniCaminho("Dados", "Dovane", std::nullopt, c.caminhoIni));
        linha = 70;
        AbrirDB(ado::adModeUnknown, c.caminhoIni);
        linha = 75;
        // An Access database is a file of this machine: a second connection's open write
        // transaction would lock the whole file against the job's own writes. It takes no guard.
        if (c.tipoBanco != "ACCESS" && !GuardarExecucao(guarda, ensaio)) {
            FecharDB();
            return terminar(SaidaOutraInstancia);
        }
        linha = 80;
        VerConfigPlanoContas();
        linha = 90;
        VerConfigNota();
        linha = 100;
        if (elementos.size() < 2) raiseVb(vberr::SubscriptOutOfRange);
        std::string job = elementos[1];
        std::vector<std::string> lista;
        bool semProcessos = false;  // a list was given but names no process
        if (job.find(':') != std::string::npos) {
            lista = Split(semAspasDuplas(job), ':');
            job = lista.empty() ? "" : lista[0];
            // An empty element names no process; taken as "all", a run meant for one process
            // would import and flag every one.
            if (!lista.empty())
                lista.erase(std::remove_if(lista.begin() + 1, lista.end(),
                                           [](const std::string& p) { return Trim(p).empty(); }),
                            lista.end());
            semProcessos = lista.size() < 2;
        }
        linha = 110;
        int status = SaidaOk;
        if (job == "ACON2000_FATURAMENTO") {
            GerarArquivo_ACON2000_FATURA(c.caminhoIni);
        } else if (job == "ACON2000_LANCAMENTOS") {
            GerarArquivo_ACON2000_LANCAMENTOS(c.caminhoIni);
        } else if (job == "IMP_PROCESSO") {
            if (lista.size() > 1) {
                ListaDeProcessos processos;
                for (size_t i = 1; i < lista.size(); ++i)
                    ImportarProcessos(lista[i], Origem::Riregi, Execucao::Automatica);
            } else if (!semProcessos) {
                ImportarProcessos("", Origem::Riregi, Execucao::Automatica);
            }
        } else if (job == "IMP_DESPESAS") {
            VerConfig();
            // The keys of the postings and the clean-up of the process import serve the whole
            // list, not each process.
            CodigosDaExecucao codigos;
            ListaDeProcessos processos;
            for (size_t i = 1; i < lista.size(); ++i) {
                ImportarProcessos(lista[i], Origem::Riregi, Execucao::Automatica);
                ImportarLanctos(lista[i], ExecucaoDespesas::Automatica);
            }
        } else {
            ui::MsgBox("Parametro invalido - " + job, ui::vbCritical);
            status = SaidaJobInvalido;
        }
        linha = 120;
        FecharDB();
        // Any error box or history row of the job means the run reported a problem.
        if (status == SaidaOk && (c.problemasReportados > 0 || ui::CaixasDeErro() > 0))
            status = SaidaComProblemas;
        return terminar(status);
    } catch (...) {
        TrataErro(LocalSubMain, linha);
        return terminar(SaidaInicio);
    }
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
