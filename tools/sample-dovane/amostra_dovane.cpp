/*
 * Builds a fixed sample set of import processes and the reference tables around them, then writes
 * each table as a DBF file with its NTX indexes. dadosAmostra turns the constant tables below and
 * the process count into rows (field name to text value) keyed by table name; the values depend
 * only on that count. gravarTabela writes one table, placing values by field name without regard
 * to case, then builds its indexes. gerarAmostra deletes older files that carry the known tables'
 * names, writes every table and gathers a Resumo of the processes that matter for a transfer;
 * textoResumo turns that Resumo into readable text.
 */
#include "sample-dovane/amostra_dovane.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "dbf/criacao.h"
#include "dbf/tabela.h"

namespace tecora::amostra {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// ---- reference data --------------------------------------------------------------------------

struct Importador {
    const char* codigo;
    int codChave;  // 0: not yet sent to the finance side
    const char* atualiza;
    const char* nome1;
    const char* nome2;
    const char* nomeRes;
    const char* pessoa;
    const char* ender;
    const char* numero;
    const char* complemento;
    const char* bairro;
    const char* cidade;
    const char* uf;
    const char* cep;
    const char* cgccpf;
    const char* inscrEst;
    const char* rg;
    const char* ativEst;
    const char* ativFed;
    const char* contato;
    const char* telefone;
    // Due date as YYYYMMDD text; an empty string leaves the field blank.
    const char* vctoProc;
    const char* descrNfe;
};

// Key 5 is the client of the finance sample data; the last importer has no key yet and is
// flagged for transfer, so its first process brings it over.
constexpr Importador kImportadores[] = {
    {"000012",
     5,
     "F",
     "IMPORTADORA EXEMPLO LTDA",
     "",
     "EXEMPLO",
     "1",
     "AV. PAULISTA",
     "1842",
     "CONJ. 155",
     "BELA VISTA",
     "SÃO PAULO",
     "SP",
     "01310200",
     "12345678000199",
     "110.042.490.114",
     "",
     "4649499",
     "4649499",
     "MARIA APARECIDA SOUZA",
     "(11) 3285-4410",
     "20251231",
     "T"},
    {"000027",
     6,
     "F",
     "COMÉRCIO DE ROLAMENTOS SÃO JOSÉ",
     "LTDA",
     "ROLAM. SÃO JOSÉ",
     "1",
     "RUA DOS ANDRADAS",
     "517",
     "",
     "SANTA IFIGÊNIA",
     "SÃO PAULO",
     "SP",
     "01208001",
     "04817362000140",
     "116.384.920.117",
     "",
     "4689399",
     "4649-4/99",
     "JOSÉ CARLOS PEÇANHA",
     "(11) 3331-0982",
     "20250630",
     "F"},
    {"000035",
     7,
     "T",
     "AÇOS E FERRAMENTAS PARANÁ S/A",
     "",
     "AÇOS PARANÁ",
     "1",
     "RODOVIA BR-277",
     "KM 12",
     "GALPÃO 3",
     "CAMPO COMPRIDO",
     "CURITIBA",
     "PR",
     "81200100",
     "76543210000155",
     "9012345678",
     "",
     "4672900",
     "4672900",
     "ANTÔNIO GONÇALVES",
     "(41) 3029-7744",
     "",
     "F"},
    {"000048",
     8,
     "F",
     "VINÍCOLA & EMPÓRIO GAÚCHO LTDA",
     "",
     "EMPÓRIO GAÚCHO",
     "1",
     "RUA FÉLIX DA CUNHA",
     "1120",
     "LOJA 2",
     "FLORESTA",
     "PORTO ALEGRE",
     "RS",
     "90570001",
     "23456789000112",
     "096/1234567",
     "",
     "4637107",
     "4637107",
     "LÚCIA HELENA MÜLLER",
     "(51) 3222-1908",
     "20260315",
     "T"},
    {"000051",
     9,
     "F",
     "JOSÉ",
     "DA SILVA ARAÚJO",
     "JOSÉ ARAÚJO",
     "2",
     "RUA CONSELHEIRO CRISPINIANO",
     "77",
     "APTO 81",
     "REPÚBLICA",
     "SÃO PAULO",
     "SP",
     "01037001",
     "12345678909",
     "ISENTO",
     "234567890",
     "",
     "",
     "",
     "(11) 99876-5432",
     "20241130",
     "F"},
    {"000063",
     0,
     "T",
     "TÊXTIL MONTE ALEGRE INDÚSTRIA E",
     "COMÉRCIO LTDA",
     "TÊXTIL M. ALEGRE",
     "1",
     "ESTRADA MUNICIPAL DO CAPUAVA",
     "2300",
     "",
     "DISTRITO INDUSTRIAL",
     "AMERICANA",
     "SP",
     "13474000",
     "34567890000123",
     "165.432.109.110",
     "",
     "1321900",
     "1321900",
     "CONCEIÇÃO RIBEIRO",
     "(19) 3461-5500",
     "20251015",
     "T"},
};
// Index of the last entry of kImportadores, the one with codChave 0; no goods point at it, so only
// the process at iNovo uses it.
constexpr int kImportadorNovo = 5;

struct Pais {
    const char* codigo;
    const char* nome;
};
// Every pais code in kFabricantes appears here; 105 is listed but no manufacturer uses it.
constexpr Pais kPaises[] = {
    {"023", "ALEMANHA"},
    {"063", "ARGENTINA"},
    {"105", "BRASIL"},
    {"160", "CHINA, REPÚBLICA POPULAR"},
    {"190", "COREIA (DO SUL), REPÚBLICA DA"},
    {"245", "ESPANHA"},
    {"249", "ESTADOS UNIDOS"},
    {"275", "FRANÇA"},
    {"386", "ITÁLIA"},
    {"399", "JAPÃO"},
    {"493", "MÉXICO"},
    {"607", "PORTUGAL"},
    {"767", "SUÍÇA"},
};

struct Fabricante {
    const char* codigo;
    const char* nome;
    const char* pais;
    const char* cidade;
};
constexpr Fabricante kFabricantes[] = {
    {"F00001", "KUGELLAGERWERK FRANKEN GMBH", "023", "SCHWEINFURT"},
    {"F00002", "NINGBO HONGDA HARDWARE CO., LTD.", "160", "NINGBO"},
    {"F00003", "BODEGA LOS ÁLAMOS S.A.", "063", "MENDOZA"},
    {"F00004", "AZEITES DO ALENTEJO, LDA.", "607", "ÉVORA"},
    {"F00005", "ZHEJIANG PLASTMAQ MACHINERY CO., LTD.", "160", "NINGBO"},
    {"F00006", "KANSAI DENSHI BUHIN K.K.", "399", "OSAKA"},
    {"F00007", "TESSITURA VAL SERIANA S.P.A.", "386", "BERGAMO"},
    {"F00008", "HANSEONG TIRE CO., LTD.", "190", "DAEJEON"},
    {"F00009", "CAROLINA TEXTILE PARTS INC.", "249", "CHARLOTTE"},
    {"F00010", "POLÍMEROS DEL BAJÍO S.A. DE C.V.", "493", "QUERÉTARO"},
};

// What a process imports; the goods decide origin, route and tax rates.
struct Mercadoria {
    const char* descricao;
    const char* especie;
    int fabricante;  // index into kFabricantes (the country comes from there)
    const char* ncm;
    const char* unidade;
    int via;  // transport code: 1 sea, 4 air, 7 road
    // Base FOB value in dollars; each process scales it by its own factor.
    double fobUs;
    double peso;
    int volumes;
    // Rates as fractions: 0.14 means 14% of the customs value.
    double aliqII, aliqIPI;
    // When set, a duty of 0.71 dollars per kilogram of gross weight is added.
    bool antidumping;
    // When set, the first addition of the process gets a licence number.
    bool licenca;
    int importador;  // index into kImportadores
};
constexpr Mercadoria kMercadorias[] = {
    {"ROLAMENTOS DE ESFERAS", "CAIXAS", 0, "84821010", "UN", 1, 18450, 1250.5, 42, 0.14, 0.05,
     false, false, 1},
    {"FERRAMENTAS MANUAIS DE AÇO", "PALETES", 1, "82054000", "UN", 1, 9320, 8420, 14, 0.18, 0.05,
     true, false, 2},
    {"VINHOS FINOS DE MESA", "CAIXAS", 2, "22042100", "L", 7, 12780, 9630, 800, 0.0, 0.10, false,
     true, 3},
    {"AZEITE DE OLIVA EXTRAVIRGEM", "CAIXAS", 3, "15091000", "L", 1, 15600, 11200, 950, 0.09, 0.0,
     false, true, 3},
    {"MÁQUINA INJETORA DE PLÁSTICO", "ENGRADADOS", 4, "84771000", "UN", 1, 68900, 14800, 3, 0.14,
     0.0, false, false, 2},
    {"COMPONENTES ELETRÔNICOS", "CAIXAS", 5, "85423190", "UN", 4, 23400, 312.4, 18, 0.08, 0.15,
     false, false, 4},
    {"TECIDOS DE ALGODÃO TINTOS", "FARDOS", 6, "52083200", "M", 1, 31200, 6350, 120, 0.26, 0.0,
     false, false, 0},
    {"PNEUS NOVOS PARA CAMINHÕES", "VOLUMES", 7, "40112090", "UN", 1, 42750, 18700, 260, 0.16, 0.02,
     true, false, 0},
    {"PEÇAS PARA TEARES TÊXTEIS", "CAIXAS", 8, "84484990", "UN", 4, 8760, 215.75, 6, 0.14, 0.05,
     false, false, 1},
    {"RESINA DE POLIPROPILENO", "SACOS", 9, "39021020", "KG", 1, 27500, 24750, 990, 0.14, 0.05,
     false, true, 0},
};
// Process i uses goods i % 10, so the goods, and with them route and rates, repeat every ten
// processes.
constexpr int kMercadoriasN = static_cast<int>(std::size(kMercadorias));

// Sea processes pick a ship by i % 6 and air processes a flight by i % 3.
constexpr const char* kNavios[] = {"MSC MAYA",        "MAERSK SANTANA",   "CMA CGM ITAPOÁ",
                                   "CAP SAN LORENZO", "LOG-IN JACARANDÁ", "HSD SANTOS EXPRESS"};
constexpr const char* kVoos[] = {"LH 8264", "KE 9361", "AA 8041"};

struct Filial {
    const char* sigla;
    const char* nome;
    // Written unchanged to FILIAL_SGF.
    int sgf;
};
// Santos and São Paulo are both the finance side's head office.
constexpr Filial kFiliais[] = {
    {"IT", "ITAJAÍ", 3}, {"RJ", "RIO DE JANEIRO", 2}, {"SP", "SÃO PAULO", 1}, {"ST", "SANTOS", 1}};

struct Recinto {
    const char* codigo;
    const char* nome;
    const char* cidade;
    const char* uf;
};
// Written only to RIARZE; no process row refers to these codes.
constexpr Recinto kRecintos[] = {
    {"8931301", "TERMINAL PORTUÁRIO MARGEM ESQUERDA", "GUARUJÁ", "SP"},
    {"8911101", "TERMINAL DE CARGAS AEROPORTO GRU", "GUARULHOS", "SP"},
    {"8943208", "PORTO SECO BARUERI", "BARUERI", "SP"},
    {"9801301", "PORTO SECO FOZ DO IGUAÇU", "FOZ DO IGUAÇU", "PR"},
};

// Codes of the other expenses; "01" and "02" are the ones the sample finance configuration
// maps (ConfigOutrasDespesas), "07" is left unmapped on purpose.
constexpr const char* kDespOutras = "01";
constexpr const char* kDespFrete = "02";
constexpr const char* kDespPerito = "07";

// ---- helpers ---------------------------------------------------------------------------------

std::string fixo(double v, int decimais) {
    char buf[64];
    // to_chars writes the fixed notation with the given decimals and always a dot, whatever the
    // locale: fixo(1250.5, 3) gives "1250.500".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimais);
    return std::string(buf, r.ptr);
}

// Rounds to whole cents, halves away from zero: 12.345 * 100 = 1234.5 becomes 1235, so 12.35 comes
// back.
double centavos(double v) { return std::round(v * 100.0) / 100.0; }

std::string dataDbf(sys_days d) {
    year_month_day ymd{d};
    char buf[16];
    // DBF date text YYYYMMDD: the 8th of January 2024 becomes "20240108".
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string zeros(long v, int largura) {
    std::string s = std::to_string(v);
    // Pads on the left with zeros and never cuts: zeros(7, 3) is "007", zeros(12345, 3) stays
    // "12345".
    return s.size() >= static_cast<size_t>(largura)
               ? s
               : std::string(static_cast<size_t>(largura) - s.size(), '0') + s;
}

// Declaration and licence numbers: YY/NNNNNNN-D.
std::string numeroDocumento(long seq) {
    // Keeps the last seven digits, and the check digit is their sum mod 10: 412000 gives
    // "0412000", sum 7, so "24/0412000-7".
    std::string n = zeros(seq % 10000000, 7);
    int soma = 0;
    for (char c : n) soma += c - '0';
    return "24/" + n + "-" + std::to_string(soma % 10);
}

std::string minusculas(std::string s) {
    // Lowercases byte by byte; used only on file and field names.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string comBarra(std::string dir) {
    // An empty directory means the current one; the trailing slash lets file names be appended
    // directly.
    if (dir.empty()) return "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

std::map<std::string, std::vector<Registro>> dadosAmostra(const Opcoes& opcoes) {
    // Any other count throws before a single row is built.
    if (opcoes.processos < 1 || opcoes.processos > 9999)
        throw std::invalid_argument("número de processos fora de 1 a 9999");
    std::map<std::string, std::vector<Registro>> d;
    // Creating an empty vector for every table lets tables without rows still be written and keeps
    // dados.at in gerarAmostra from throwing.
    for (const auto& t : TabelasDovane()) d[t.nome];

    for (const auto& im : kImportadores) {
        // The delivery address repeats the street, and END_ENTR2 joins number and city; the city
        // also fills PCA_PGTO.
        d["RIIMPO"].push_back({{"CODIGO", im.codigo},
                               {"CODCHAVE", std::to_string(im.codChave)},
                               {"ATUALIZA", im.atualiza},
                               {"NOME1", im.nome1},
                               {"NOME2", im.nome2},
                               {"NOME_RES", im.nomeRes},
                               {"PESSOA", im.pessoa},
                               {"ENDER", im.ender},
                               {"NUMERO", im.numero},
                               {"COMPLEMENT", im.complemento},
                               {"BAIRRO", im.bairro},
                               {"CIDADE", im.cidade},
                               {"UF", im.uf},
                               {"CEP", im.cep},
                               {"END_ENTR1", im.ender},
                               {"END_ENTR2", std::string(im.numero) + " - " + im.cidade},
                               {"CGCCPF", im.cgccpf},
                               {"INSCR_EST", im.inscrEst},
                               {"RG", im.rg},
                               {"ATIV_EST", im.ativEst},
                               {"ATIV_FED", im.ativFed},
                               {"CONTATO", im.contato},
                               {"TELEFONE", im.telefone},
                               {"TIPO_SERV", "1"},
                               {"NOTA_ENTR", "0"},
                               {"DESCRNFE", im.descrNfe},
                               {"VCTO_PROC", im.vctoProc},
                               {"PCA_PGTO", im.cidade},
                               {"TIPO_FAT", "1"}});
    }
    for (const auto& p : kPaises)
        d["RIPAIS"].push_back({{"CODIGO", p.codigo}, {"DESCRICAO", p.nome}});
    for (const auto& f : kFabricantes)
        d["RIFABR"].push_back(
            {{"CODIGO", f.codigo}, {"NOME", f.nome}, {"PAIS", f.pais}, {"CIDADE", f.cidade}});
    for (const auto& f : kFiliais)
        d["FTFILI"].push_back(
            {{"FFILIAL", f.sigla}, {"NOME", f.nome}, {"FILIAL_SGF", std::to_string(f.sgf)}});
    for (const auto& r : kRecintos)
        d["RIARZE"].push_back(
            {{"CODIGO", r.codigo}, {"NOME", r.nome}, {"CIDADE", r.cidade}, {"UF", r.uf}});

    // Roles at the end of the list: the newest process has no declaration yet, the one before
    // it belongs to the importer the finance side does not know, the last one has a blank flag.
    const int n = opcoes.processos;
    // Worked case n = 10: iBranco 9, iSemDi 8, iNovo 7. A role whose minimum count is not reached
    // gets -1 and matches no process; with n = 1 there are no roles.
    const int iBranco = n >= 4 ? n - 1 : -1;
    const int iSemDi = n >= 2 ? n - 2 : -1;
    const int iNovo = n >= 3 ? n - 3 : -1;
    // A fixed start date keeps every run's output identical.
    const sys_days inicio = sys_days{2024y / January / 8};

    for (int i = 0; i < n; ++i) {
        const Mercadoria& m = kMercadorias[i % kMercadoriasN];
        const Fabricante& fab = kFabricantes[m.fabricante];
        const Importador& imp = kImportadores[i == iNovo ? kImportadorNovo : m.importador];
        // Processes are numbered from 1201: index 0 is "1201".
        const std::string reg = std::to_string(1201 + i);
        const bool temDi = i != iSemDi;

        // The role checks come first and win over the thirds. With n = 10 (n / 3 = 3): 0 to 2 "F",
        // 3 "X", 4 "T", 5 to 8 "I", 9 blank. With n = 4: 0 "F", 1 "X", 2 "I" (iSemDi comes before
        // "T"), 3 blank.
        std::string flag = "I";
        if (i == iBranco)
            flag = " ";
        else if (i == iSemDi || i == iNovo)
            flag = "I";
        else if (i < n / 3)
            flag = "F";
        else if (i == n / 3)
            flag = "X";
        else if (i == n / 3 + 1)
            flag = "T";

        // A process opens every five days; after 720 days (144 processes) the dates start over.
        const sys_days abertura = inicio + days{(i * 5) % 720};
        // Transit of 18 days by sea, 3 by air, 6 otherwise; the declaration follows a day after
        // arrival, clearance 4 days later by sea, otherwise 1.
        const int transito = m.via == 1 ? 18 : m.via == 4 ? 3 : 6;
        const sys_days chegada = abertura + days{transito};
        const sys_days dataDi = chegada + days{1};
        const sys_days desembaraco = dataDi + days{m.via == 1 ? 4 : 1};

        // Cycles over seven values, 1.00 to 1.78 in steps of 0.13.
        const double fator = 1.0 + (i % 7) * 0.13;
        const double fobUs = centavos(m.fobUs * fator);
        // Freight is 2150 to 2675 dollars by sea, 9% of FOB by air and 1380 by road. For i = 0
        // (bearings, sea): FOB 18450, freight 2150, insurance 55.35, CIF 20655.35.
        const double freteUs = centavos(m.via == 1   ? 2150 + (i % 4) * 175
                                        : m.via == 4 ? fobUs * 0.09
                                                     : 1380);
        const double seguroUs = centavos(fobUs * 0.003);
        const double cifUs = centavos(fobUs + freteUs + seguroUs);
        // The rate runs from 4.912 to 5.101 by i % 10; for i = 0 the CIF in reais is 20655.35 *
        // 4.912 = 101459.08.
        const double taxa = 4.912 + (i % 10) * 0.021;
        const double fobReal = centavos(fobUs * taxa);
        const double cifReal = centavos(cifUs * taxa);
        // Weight rises by 0 to 40% by i % 5 and is rounded to three decimals.
        const double peso = std::round(m.peso * (1.0 + (i % 5) * 0.1) * 1000.0) / 1000.0;
        const int adicoes = 1 + i % 3;
        // House number only by sea when i % 3 == 0 and by air when i % 2 == 0; road cargo never
        // has one.
        const std::string house = m.via == 1 && i % 3 == 0   ? "HBL" + zeros(240310 + i * 17, 9)
                                  : m.via == 4 && i % 2 == 0 ? "HAWB" + zeros(88120 + i, 7)
                                                             : "";

        // Taxes exist only once the declaration is registered.
        double ii = 0, ipi = 0, pis = 0, cofins = 0, icms = 0, siscomex = 0, sda = 0;
        // All of these stay zero for the process without a declaration.
        double antidumping = 0, comissao = 0, expediente = 0;
        if (temDi) {
            // II is on CIF, IPI on CIF plus II; PIS 2.1% and COFINS 9.65% on CIF.
            ii = centavos(cifReal * m.aliqII);
            ipi = centavos((cifReal + ii) * m.aliqIPI);
            pis = centavos(cifReal * 0.021);
            cofins = centavos(cifReal * 0.0965);
            // 154.23 for one addition plus 61.69 for each further one: three additions give
            // 277.61.
            siscomex = centavos(154.23 + (adicoes - 1) * 61.69);
            // ICMS is grossed up so it is 18% of a base that includes itself: a base of 8200 gives
            // 8200 / 0.82 * 0.18 = 1800.
            icms = centavos((cifReal + ii + ipi + pis + cofins + siscomex) / 0.82 * 0.18);
            // 0.65% of CIF, never below 223.86 nor above 1012.50.
            sda = centavos(std::clamp(cifReal * 0.0065, 223.86, 1012.50));
            antidumping = m.antidumping ? centavos(peso * 0.71 * taxa) : 0;
            // Commission is 0.5% of CIF held between 950 and 3800; every sixth process (i % 6 ==
            // 5) has no expediente fee.
            comissao = centavos(std::clamp(cifReal * 0.005, 950.0, 3800.0));
            expediente = i % 6 == 5 ? 0 : 165.0;
        }
        // Only sea cargo pays capatazia, 385 to 527.50 by i % 4.
        const double capatazia = m.via == 1 ? centavos(385 + (i % 4) * 47.5) : 0;
        // Road cargo pays no storage; air pays 0.5% of CIF with a minimum of 320, sea 0.3% with a
        // minimum of 650.
        const double armazenagem = m.via == 7   ? 0
                                   : m.via == 4 ? centavos(std::max(cifReal * 0.005, 320.0))
                                                : centavos(std::max(cifReal * 0.003, 650.0));
        // 25% of the freight in reais, only for sea cargo with a declaration.
        const double mercante = m.via == 1 && temDi ? centavos(freteUs * taxa * 0.25) : 0;
        const double desconsolidacao = m.via == 1 && !house.empty() ? 185.0 : 0;
        // Road freight falls on even-numbered sea processes, 1850 to 2330 by i % 5.
        const double freteRodoviario = m.via == 1 && i % 2 == 0 ? 1850.0 + (i % 5) * 120 : 0;

        std::string veiculo, conhecimento;
        if (m.via == 1) {
            veiculo = kNavios[i % std::size(kNavios)];
            conhecimento = "MEDU" + zeros(4410200 + i * 313, 7);
        } else if (m.via == 4) {
            veiculo = kVoos[i % std::size(kVoos)];
            conhecimento = "020-" + zeros(61234500 + i * 11, 8);
        } else {
            veiculo = "CARRETA AC" + zeros(1200 + i, 4) + "BD";
            conhecimento = "AR.520." + zeros(1100 + i, 5);
        }
        // One reference carries an apostrophe, which the process import drops.
        std::string referencia = m.importador == 3 && m.via == 7
                                     ? "PED. " + std::to_string(118 + i) + " - VINHOS D'OESTE"
                                     : "PEDIDO " + std::to_string(4471 + i * 7);

        // RSIGLA takes the ST branch for sea and SP otherwise. A process whose goods are of
        // importer 3 and go by road (the wine, i % 10 == 2) gets a reference with an apostrophe.
        Registro r{{"REGISTRO", reg},
                   {"DATA", dataDbf(abertura)},
                   {"DATAABERT", dataDbf(abertura)},
                   {"IMPORTADOR", imp.codigo},
                   {"CONSIG", imp.codigo},
                   {"REFERENCIA", referencia},
                   {"RRRFLA", flag},
                   {"RSIGLA", m.via == 1 ? "ST" : "SP"},
                   {"PAIS_PROC", fab.pais},
                   {"NR_DI", temDi ? numeroDocumento(412000 + i * 7919L) : ""},
                   {"DATA_DI", temDi ? dataDbf(dataDi) : ""},
                   {"VEICULO", veiculo},
                   {"CHEGADA", dataDbf(chegada)},
                   {"DESCRMERC", m.descricao},
                   {"NUMERO", conhecimento},
                   {"PESO_BRUTO", fixo(peso, 3)},
                   {"TOT_DESC", std::to_string(m.volumes + (i % 4) * 5)},
                   {"FOB_REAL", fixo(fobReal, 2)},
                   {"CIF_REAL", fixo(cifReal, 2)},
                   {"FOB_US", fixo(fobUs, 2)},
                   {"CIF_US", fixo(cifUs, 2)},
                   {"VIA_TRANSP", std::to_string(m.via)},
                   {"HOUSE", house},
                   {"ESPECIE", m.especie},
                   {"DT_DESEMB", temDi ? dataDbf(desembaraco) : ""},
                   {"CAPAT_VR", fixo(capatazia, 2)},
                   {"ARMAZ_VR", fixo(armazenagem, 2)},
                   {"COMISSAO", fixo(comissao, 2)},
                   {"TII_REC", fixo(ii, 2)},
                   {"TIPI_REC", fixo(ipi, 2)},
                   {"ICMS_VR", fixo(icms, 2)},
                   {"SDAS_VR", fixo(sda, 2)},
                   {"M_MERCANTE", fixo(mercante, 2)},
                   {"TXUTILIZ", fixo(siscomex, 2)},
                   {"VR_PIS", fixo(pis, 2)},
                   {"VR_COFINS", fixo(cofins, 2)},
                   {"TX_DESCONS", fixo(desconsolidacao, 2)},
                   {"FRT_RODOV", fixo(freteRodoviario, 2)},
                   {"EXPEDIENTE", fixo(expediente, 2)},
                   {"TATD_REC", fixo(antidumping, 2)}};
        d["RIREGI"].push_back(std::move(r));

        // Additions and their items; the first addition carries the licence.
        for (int a = 1; a <= adicoes; ++a) {
            const std::string adicao = zeros(a, 3);
            // FOB is split evenly over the additions and each share is rounded, so the shares can
            // differ from fobUs by a few cents.
            const double vmle = centavos(fobUs / adicoes);
            d["RIADIC"].push_back(
                {{"REGISTRO", reg},
                 {"ADICAO", adicao},
                 {"NR_LI", m.licenca && a == 1 ? numeroDocumento(2210000 + i * 4421L) : ""},
                 {"EXPORT", fab.codigo},
                 {"NCM", m.ncm},
                 {"VMLE_US", fixo(vmle, 2)}});
            // One or two items per addition, alternating with i + a.
            const int itens = 1 + (i + a) % 2;
            for (int it = 1; it <= itens; ++it) {
                // Quantity is ten per volume times the item number: 42 volumes give 420 for item 1
                // and 840 for item 2; VR_UNIT splits the addition's value over items and quantity.
                const double quantidade = m.volumes * 10.0 * it;
                d["RIITEM"].push_back(
                    {{"REGISTRO", reg},
                     {"ADICAO", adicao},
                     {"ITEM", zeros(it, 3)},
                     {"DESCRICAO", std::string(m.descricao) + " - MODELO " + zeros(a * 10 + it, 3)},
                     {"QUANTIDADE", fixo(quantidade, 3)},
                     {"UNIDADE", m.unidade},
                     {"VR_UNIT", fixo(vmle / itens / quantidade, 4)}});
            }
        }

        // Documents: the commercial invoice, and the bill of lading (type 28) of sea cargo;
        // every seventh sea process also has two house bills.
        d["RIREG3"].push_back({{"REGISTRO", reg},
                               {"TIPO", "01"},
                               {"NUMERO", "INV-24-" + zeros(345 + i * 3, 5)},
                               {"DATA", dataDbf(abertura - days{9})}});
        // Only sea cargo gets a type 28 document, numbered like its conhecimento.
        if (m.via == 1) {
            d["RIREG3"].push_back({{"REGISTRO", reg},
                                   {"TIPO", "28"},
                                   {"NUMERO", conhecimento},
                                   {"DATA", dataDbf(abertura)}});
            // The two extra house bills continue the process's house number sequence with +1 and
            // +2.
            if (i % 7 == 0)
                for (int h = 1; h <= 2; ++h)
                    d["RIREG3"].push_back({{"REGISTRO", reg},
                                           {"TIPO", "28"},
                                           {"NUMERO", "HBL" + zeros(240310 + i * 17 + h, 9)},
                                           {"DATA", dataDbf(abertura)}});
        }

        // Other expenses: each process has a few; every tenth one has three of code 01.
        const sys_days dataDesp = temDi ? desembaraco : chegada;
        // Each expense is dated at clearance, or at arrival when there is no declaration, and
        // rounded to cents.
        auto despesa = [&](const char* cod, const char* descricao, double valor) {
            d["RIPREC"].push_back({{"REGISTRO", reg},
                                   {"COD_DESP", cod},
                                   {"DESCRICAO", descricao},
                                   {"DATA", dataDbf(dataDesp)},
                                   {"VALOR", fixo(centavos(valor), 2)}});
        };
        // Even processes get code 01, every third one code 02, and those with i % 4 == 1 the
        // unmapped code 07.
        if (i % 2 == 0) despesa(kDespOutras, "LIBERAÇÃO DE BL", 450 + (i % 5) * 10);
        if (i % 3 == 0)
            despesa(kDespFrete, "FRETE RODOVIÁRIO SANTOS/SÃO PAULO", 1650 + (i % 4) * 90);
        if (i % 4 == 1) despesa(kDespPerito, "HONORÁRIOS DE PERITO", 620);
        // i % 10 == 2 adds three more code 01 rows, so such a process has four of them with the
        // even-index one.
        if (i % 10 == 2) {
            despesa(kDespOutras, "TAXA ISPS", 95);
            despesa(kDespOutras, "LAVAGEM DE CONTÊINER", 280);
            despesa(kDespOutras, "ESTADIA DE CONTÊINER", 1340.5);
        }

        // Follow-up events, cash requests and their receipts, freight and insurance.
        d["RIREG4"].push_back(
            {{"REGISTRO", reg}, {"DATA", dataDbf(abertura)}, {"EVENTO", "ABERTURA DO PROCESSO"}});
        // Arrival is always logged; declaration and clearance events only for processes with a
        // declaration.
        d["RIREG4"].push_back(
            {{"REGISTRO", reg}, {"DATA", dataDbf(chegada)}, {"EVENTO", "CHEGADA DA CARGA"}});
        if (temDi) {
            d["RIREG4"].push_back(
                {{"REGISTRO", reg}, {"DATA", dataDbf(dataDi)}, {"EVENTO", "REGISTRO DA DI"}});
            d["RIREG4"].push_back({{"REGISTRO", reg},
                                   {"DATA", dataDbf(desembaraco)},
                                   {"EVENTO", "DESEMBARAÇO - CANAL VERDE"}});
        }
        // Sums the taxes only; SDA, commission and the fee are left out of the cash request.
        const double impostos = ii + ipi + pis + cofins + icms + siscomex + antidumping;
        // Adds 500 and rounds up to the next hundred: 12345.67 becomes 12400.
        const double numerario = std::ceil((impostos + capatazia + armazenagem + 500) / 100) * 100;
        const std::string nrNumer = zeros(1000 + i, 6);
        d["RINUME"].push_back({{"REGISTRO", reg},
                               {"NR_NUMER", nrNumer},
                               {"DATA", dataDbf(abertura + days{1})},
                               {"VALOR", fixo(numerario, 2)}});
        // Only processes flagged "F" get a receipt, for the full requested amount.
        if (flag == "F")
            d["RIRENU"].push_back({{"REGISTRO", reg},
                                   {"NR_NUMER", nrNumer},
                                   {"DT_RECEB", dataDbf(abertura + days{3})},
                                   {"VR_RECEB", fixo(numerario, 2)}});
        d["RIFRSE"].push_back({{"REGISTRO", reg},
                               {"MOEDA", "USD"},
                               {"FRETE", fixo(freteUs, 2)},
                               {"SEGURO", fixo(seguroUs, 2)}});
    }

    // Export processes (read only by ZARAZOD installations): the ending names the kind; the
    // last one ends in none of them.
    const char* const finais[] = {"BFE", "BFC", "BFN", "BFX"};
    // Four export rows, 1301BFE to 1304BFX, each with the importer of the same position as client.
    for (int e = 0; e < 4; ++e) {
        d["FTREGI"].push_back({{"REGISTRO", std::to_string(1301 + e) + finais[e]},
                               {"CLIENTE", kImportadores[e % 4].codigo},
                               {"REFERENCIA", "EXPORTAÇÃO " + std::to_string(77 + e) + "/24"},
                               {"DATA", dataDbf(inicio + days{20 + e * 9})}});
    }
    return d;
}

void gravarTabela(const std::string& dirIn, const TabelaDovane& tabela,
                  const std::vector<Registro>& registros) {
    // Maps each lowercased field name to its column, so a record's fields may come in any order
    // and any case.
    const std::string dir = comBarra(dirIn);
    const std::string dbfPath = dir + tabela.nome + ".DBF";
    // Field names are matched without regard to case, as the engine matches them.
    std::map<std::string, size_t> posicao;
    for (size_t i = 0; i < tabela.campos.size(); ++i)
        posicao[minusculas(tabela.campos[i].nome)] = i;
    {
        // The writer lives in its own block, so it is closed and gone before the file is opened
        // again for indexing.
        dbf::GravadorTabela g(dbfPath, tabela.campos);
        std::vector<std::string> valores(tabela.campos.size());
        for (const auto& r : registros) {
            // Fields a record lacks are written empty, not with the previous record's value.
            std::fill(valores.begin(), valores.end(), std::string());
            for (const auto& [campo, valor] : r) {
                auto p = posicao.find(minusculas(campo));
                if (p == posicao.end())
                    throw std::invalid_argument(tabela.nome + " não tem o campo " + campo);
                valores[p->second] = valor;
            }
            g.adicionar(valores);
        }
        g.fechar();
    }
    // Indexes are built from the finished file, one NTX per index of the table.
    auto t = dbf::Tabela::abrir(dbfPath, dbf::Configuracao{});
    for (const auto& indice : tabela.indices)
        dbf::criarIndice(*t, dir + indice.nome + ".NTX", indice.expressao);
}

Resumo gerarAmostra(const std::string& dirIn, const Opcoes& opcoes) {
    const std::string dir = comBarra(dirIn);
    auto dados = dadosAmostra(opcoes);
    // The directory is created when missing, so the listing below does not fail.
    fs::create_directories(dir);

    // Names are matched without regard to case: an older riregi.dbf would shadow RIREGI.DBF.
    std::vector<std::string> nossos;
    // Only regular files with the lowercased name of a known table, memo or index are removed;
    // other files stay.
    for (const auto& t : TabelasDovane()) {
        nossos.push_back(minusculas(t.nome + ".dbf"));
        nossos.push_back(minusculas(t.nome + ".dbt"));
        for (const auto& indice : t.indices) nossos.push_back(minusculas(indice.nome + ".ntx"));
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string nome = minusculas(e.path().filename().string());
        if (e.is_regular_file() && std::find(nossos.begin(), nossos.end(), nome) != nossos.end())
            fs::remove(e.path());
    }

    Resumo resumo;
    resumo.dir = dir;
    for (const auto& t : TabelasDovane()) {
        // Every table has an entry because dadosAmostra fills them all, so at never throws here.
        const auto& regs = dados.at(t.nome);
        gravarTabela(dir, t, regs);
        resumo.tabelas.emplace_back(t.nome, regs.size());
    }
    // Rows flagged "F" or blank are not counted for transfer.
    for (const auto& r : dados.at("RIREGI")) {
        const std::string& flag = r.at("RRRFLA");
        if (flag == "I" || flag == "T" || flag == "X")
            resumo.paraTransferir.push_back(r.at("REGISTRO"));
        // Only the iSemDi process has no declaration number, so at most one is kept.
        if (r.at("NR_DI").empty()) resumo.semDi = r.at("REGISTRO");
        // No goods point at kImportadorNovo, so only the iNovo process can match; with fewer than
        // three processes it stays empty.
        if (r.at("IMPORTADOR") == kImportadores[kImportadorNovo].codigo &&
            resumo.clienteNovo.empty()) {
            resumo.clienteNovo = r.at("REGISTRO");
            resumo.importadorNovo = r.at("IMPORTADOR");
        }
    }
    return resumo;
}

std::string textoResumo(const Resumo& r) {
    std::string s = "Tabelas do Dovane gravadas em " + r.dir + "\n";
    for (const auto& [nome, n] : r.tabelas) {
        // The name is padded to 10 columns and the count right-aligned in 5.
        std::string linha = "  " + nome + std::string(10 - nome.size(), ' ');
        std::string cont = std::to_string(n);
        linha += std::string(cont.size() < 5 ? 5 - cont.size() : 0, ' ') + cont + " registros ";
        for (const auto& indice : TabelaDovanePorNome(nome).indices)
            linha += " " + indice.nome + ".NTX: " + indice.expressao;
        s += linha + "\n";
    }
    s += "Processos para transferir (rrrFla I, T ou X): " + std::to_string(r.paraTransferir.size());
    // At most twelve numbers are listed; more are shown as ", ...".
    for (size_t i = 0; i < r.paraTransferir.size() && i < 12; ++i)
        s += (i == 0 ? ": " : ", ") + r.paraTransferir[i];
    if (r.paraTransferir.size() > 12) s += ", ...";
    s += "\n";
    // Each line appears only when gerarAmostra found such a process.
    if (!r.semDi.empty()) s += "Processo sem número de DI: " + r.semDi + "\n";
    if (!r.clienteNovo.empty())
        s += "Processo de importador ainda sem código no financeiro: " + r.clienteNovo +
             " (importador " + r.importadorNovo + ")\n";
    return s;
}

}  // namespace tecora::amostra
