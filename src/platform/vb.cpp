#include "platform/vb.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace tecora {

namespace {

// One row of the error table: a VB error number and the exact text descricaoVb returns for it.
struct Descricao {
    int32_t numero;
    const char* texto;
};

// VB's own wording for the run-time errors the program can meet, plus the ADO ones it reports.
constexpr Descricao kDescricoes[] = {
    {3, "Return without GoSub"},
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "This array is fixed or temporarily locked"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {28, "Out of stack space"},
    {35, "Sub or Function not defined"},
    {48, "Error in loading DLL"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {74, "Can't rename with different drive"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {92, "For loop not initialized"},
    {93, "Invalid pattern string"},
    {94, "Invalid use of Null"},
    {424, "Object required"},
    {429, "ActiveX component can't create object"},
    {438, "Object doesn't support this property or method"},
    {3001,
     "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one "
     "another."},
    {3021,
     "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
     "requires a current record."},
    {3219, "Operation is not allowed in this context."},
    {3251,
     "Current Recordset does not support updating. This may be a limitation of the provider, or "
     "of the selected locktype."},
    {3265,
     "Item cannot be found in the collection corresponding to the requested name or ordinal."},
    {3704, "Operation is not allowed when the object is closed."},
    {3705, "Operation is not allowed when the object is open."},
    {3706, "Provider cannot be found. It may not be properly installed."},
    {3709,
     "The connection cannot be used to perform this operation. It is either closed or invalid in "
     "this context."},
};

constexpr int32_t kInvalidUseOfNull = 94;

// Reads a number the way VB reads one from text, with "." as the decimal point whatever the
// locale. Blanks around it are allowed; anything else makes it no number.
std::optional<double> lerNumero(const std::string& texto) {
    std::string t = AparaEspacos(texto);
    if (t.empty()) return std::nullopt;
    bool negativo = false;
    size_t i = 0;
    if (t[0] == '+' || t[0] == '-') {
        negativo = t[0] == '-';
        i = 1;
    }
    // The sign must be followed by a digit or a point, so "+-1" and bare words are refused. It
    // also keeps "inf" and "nan", which from_chars would accept, from counting as numbers.
    if (i >= t.size() || !(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
        return std::nullopt;
    double v = 0;
    const char* fim = t.data() + t.size();
    auto r = std::from_chars(t.data() + i, fim, v, std::chars_format::general);
    // All of the trimmed text must be consumed, so "12abc" is no number. Example: "-1.5" sets the
    // sign, from_chars reads 1.5, and the result is -1.5.
    if (r.ec != std::errc() || r.ptr != fim) return std::nullopt;
    return negativo ? -v : v;
}

// Days since 1899-12-30 for a civil date (proleptic Gregorian).
int64_t diasDaData(int ano, int mes, int dia) {
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the shifted year. The steps below count days in 400-year cycles of 146097 days.
    ano -= mes <= 2;
    const int64_t era = (ano >= 0 ? ano : ano - 399) / 400;
    const int64_t yoe = ano - era * 400;
    const int64_t doy = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t desdeEpoca = era * 146097 + doe - 719468;  // days since 1970-01-01
    return desdeEpoca + 25569;                               // 1970-01-01 is serial 25569
}

// Inverse of diasDaData. The serial is moved to a count from the start of the March-based year 0
// before it is split into cycle, year of cycle, day of year and month.
void dataDosDias(int64_t serial, int& ano, int& mes, int& dia) {
    int64_t z = serial - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    ano = static_cast<int>(yoe + era * 400 + (mes <= 2));
}

bool anoBissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

int diasNoMes(int ano, int mes) {
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && anoBissexto(ano) ? 29 : dias[mes - 1];
}

// Splits an OLE date into whole days and seconds of the day, rounded to the second.
void separar(double serial, int64_t& dias, int& segundos) {
    // The fraction is taken as an absolute value because negative OLE dates store the time as a
    // positive part, as VbDate::of builds them. Example: -1.25 gives dias -1 and 21600 seconds
    // (06:00).
    double inteiro = std::trunc(serial);
    double fracao = std::fabs(serial - inteiro);
    int64_t s = std::llround(fracao * 86400.0);
    dias = static_cast<int64_t>(inteiro);
    // Example: a fraction of 0.999999 gives 86399.9 seconds, which rounds to 86400. That becomes
    // second 0 of the next day, away from zero.
    if (s >= 86400) {  // rounding reached midnight
        s -= 86400;
        dias += serial < 0 ? -1 : 1;
    }
    segundos = static_cast<int>(s);
}

// Up to `digitos` significant digits, no trailing zeros, exponent as VB writes it (1E+15).
std::string numeroVb(double v, int digitos) {
    // Zero is handled apart so that -0.0 prints as "0" and not "-0".
    if (v == 0) return "0";
    char buf[64];
    // With 15 digits, 1e15 comes out as "1e+15" and 0.1 as "0.1". Trailing zeros never appear in
    // this form.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digitos);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    int expoente = std::stoi(s.substr(e + 1));
    char exp[16];
    // Rewrites the exponent in VB's style with at least two digits: "1e+15" becomes "1E+15" and
    // "1.5e-07" stays two-digit as "1.5E-07".
    std::snprintf(exp, sizeof exp, "E%c%02d", expoente < 0 ? '-' : '+', std::abs(expoente));
    return mantissa + exp;
}

// In the default rounding mode a tie goes to the even neighbour, as CInt and CLng round: 2.5 gives
// 2 and 3.5 gives 4.
int64_t arredondarPar(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

}  // namespace

std::string descricaoVb(int32_t numero) {
    // Linear search of the table. A number not in it gets VB's generic text for user-raised
    // errors.
    for (const auto& d : kDescricoes)
        if (d.numero == numero) return d.texto;
    return "Application-defined or object-defined error";
}

void raiseVb(int32_t numero) { throw VbError(numero, descricaoVb(numero)); }

void raiseVb(int32_t numero, const std::string& descricao) { throw VbError(numero, descricao); }

// ---- VbDate ----

VbDate VbDate::of(int ano, int mes, int dia, int hora, int minuto, int segundo) {
    int64_t dias = diasDaData(ano, mes, dia);
    // The time parts are not range-checked here; parseVbDate validates them before calling.
    double fracao = (hora * 3600.0 + minuto * 60.0 + segundo) / 86400.0;
    // OLE dates before 1899-12-30 keep the time as a positive fraction of a negative day.
    return VbDate{dias < 0 ? static_cast<double>(dias) - fracao
                           : static_cast<double>(dias) + fracao};
}

VbDate VbDate::now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Uses the local wall-clock time, not UTC.
    return of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

VbDate VbDate::today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void VbDate::parts(int& ano, int& mes, int& dia, int& hora, int& minuto, int& segundo) const {
    int64_t dias;
    int s;
    separar(serial, dias, s);
    dataDosDias(dias, ano, mes, dia);
    // Example: 45296 seconds gives 12 h, 34 min and 56 s.
    hora = s / 3600;
    minuto = s / 60 % 60;
    segundo = s % 60;
}

std::string VbDate::format(const std::string& padrao) const {
    int a, m, d, h, n, s;
    parts(a, m, d, h, n, s);
    // Keeps only the last two digits, which is what makes "yy" for 2024 print "24".
    auto dois = [](int v) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d", v % 100);
        return std::string(b);
    };
    std::string out;
    for (size_t i = 0; i < padrao.size();) {
        // Compares the pattern in lower case, so "YYYY" and "yyyy" match alike. A token that would
        // run past the end of the pattern never matches.
        auto tem = [&](const char* tok) {
            size_t n2 = std::char_traits<char>::length(tok);
            if (padrao.size() - i < n2) return false;
            for (size_t k = 0; k < n2; ++k)
                if (std::tolower(static_cast<unsigned char>(padrao[i + k])) != tok[k]) return false;
            return true;
        };
        // "yyyy" is tried before "yy" so that a four-letter year is not read as two two-digit
        // years. "mm" is always the month; minutes are "nn".
        if (tem("yyyy")) {
            char b[8];
            std::snprintf(b, sizeof b, "%04d", a);
            out += b;
            i += 4;
        } else if (tem("yy")) {
            out += dois(a);
            i += 2;
        } else if (tem("dd")) {
            out += dois(d);
            i += 2;
        } else if (tem("mm")) {
            out += dois(m);
            i += 2;
        } else if (tem("hh")) {
            out += dois(h);
            i += 2;
        } else if (tem("nn")) {
            out += dois(n);
            i += 2;
        } else if (tem("ss")) {
            out += dois(s);
            i += 2;
        } else {
            // Any other character is copied as is, including a lone "d" or "h".
            out += padrao[i++];
        }
    }
    return out;
}

namespace {

// Reads 1 to `max` digits at p; advances p.
bool digitos(const std::string& t, size_t& p, int minimo, int maximo, int& valor) {
    size_t inicio = p;
    valor = 0;
    // Reads at most maximo digits. A further digit right after them makes the whole field fail, so
    // "123" is refused for a two-digit field rather than split.
    while (p < t.size() && std::isdigit(static_cast<unsigned char>(t[p])) &&
           static_cast<int>(p - inicio) < maximo) {
        valor = valor * 10 + (t[p] - '0');
        ++p;
    }
    int n = static_cast<int>(p - inicio);
    if (n < minimo) return false;
    // more digits than allowed: not this form
    return !(p < t.size() && std::isdigit(static_cast<unsigned char>(t[p])));
}

bool lerHora(const std::string& t, size_t& p, int& h, int& m, int& s) {
    // Seconds default to 0 when the text gives only hh:mm.
    s = 0;
    if (!digitos(t, p, 1, 2, h) || p >= t.size() || t[p] != ':') return false;
    ++p;
    if (!digitos(t, p, 2, 2, m)) return false;
    if (p < t.size() && t[p] == ':') {
        ++p;
        if (!digitos(t, p, 2, 2, s)) return false;
    }
    // Ranges are checked only after all fields are read. Example: "24:00" reads correctly but is
    // refused here.
    return h <= 23 && m <= 59 && s <= 59;
}

}  // namespace

std::optional<VbDate> parseVbDate(const std::string& texto) {
    std::string t = AparaEspacos(texto);
    if (t.empty()) return std::nullopt;
    size_t p = 0;
    int a = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    bool temData = false;
    // The first separator found picks the form: ':' means a time alone, '-' means year-month-day,
    // '/' means day/month/year. Text with none of them, such as "20240101", is never a date.
    size_t primeiroSep = t.find_first_of("/-:");
    if (primeiroSep != std::string::npos && t[primeiroSep] == ':') {
        if (!lerHora(t, p, h, n, s) || p != t.size()) return std::nullopt;
        // A time alone is a fraction of day 0. Example: "13:05" gives 47100/86400.
        return VbDate{(h * 3600.0 + n * 60.0 + s) / 86400.0};
    }
    if (primeiroSep != std::string::npos && t[primeiroSep] == '-') {
        if (!digitos(t, p, 4, 4, a) || p >= t.size() || t[p++] != '-') return std::nullopt;
        if (!digitos(t, p, 1, 2, m) || p >= t.size() || t[p++] != '-') return std::nullopt;
        if (!digitos(t, p, 1, 2, d)) return std::nullopt;
        temData = true;
    } else if (primeiroSep != std::string::npos) {
        if (!digitos(t, p, 1, 2, d) || p >= t.size() || t[p++] != '/') return std::nullopt;
        if (!digitos(t, p, 1, 2, m) || p >= t.size() || t[p++] != '/') return std::nullopt;
        size_t antes = p;
        // The year must have 2 or 4 digits; 3 digits is refused.
        if (!digitos(t, p, 2, 4, a) || p - antes == 3) return std::nullopt;
        // Example: "01/02/29" gives 2029 and "01/02/30" gives 1930.
        if (p - antes == 2) a += a < 30 ? 2000 : 1900;  // VB's two-digit year window
        temData = true;
    }
    // The day is checked against the real month length, so "2023-02-29" fails while "2024-02-29"
    // passes. The year bound matters only for the dash form.
    if (!temData || m < 1 || m > 12 || d < 1 || a < 100 || a > 9999 || d > diasNoMes(a, m))
        return std::nullopt;
    if (p < t.size()) {
        // One or more blanks must separate the date from a time, and nothing else may follow.
        if (t[p] != ' ') return std::nullopt;
        while (p < t.size() && t[p] == ' ') ++p;
        if (!lerHora(t, p, h, n, s) || p != t.size()) return std::nullopt;
    }
    return VbDate::of(a, m, d, h, n, s);
}

// ---- Variant ----

Variant::Variant(int64_t v) {
    // Example: 3000000000 does not fit 32 bits and becomes Double 3e9.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
        kind_ = VarType::Long;
        v_ = v;
    } else {
        kind_ = VarType::Double;
        v_ = static_cast<double>(v);
    }
}

bool Variant::isNumeric() const {
    switch (kind_) {
        // Empty and Boolean count as numeric, Date and Null do not, and a string counts only when
        // lerNumero reads it.
        case VarType::Empty:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Boolean:
            return true;
        case VarType::String:
            return lerNumero(std::get<std::string>(v_)).has_value();
        default:
            return false;
    }
}

bool Variant::isDate() const {
    if (kind_ == VarType::Date) return true;
    if (kind_ == VarType::String) return parseVbDate(std::get<std::string>(v_)).has_value();
    return false;
}

double Variant::toDouble() const {
    switch (kind_) {
        case VarType::Empty:
            return 0;
        case VarType::Null:
            // raiseVb never returns, so there is no fall-through into the next case.
            raiseVb(kInvalidUseOfNull);
        case VarType::Integer:
        case VarType::Long:
        case VarType::Boolean:
            // A Boolean is stored as -1 or 0, so True converts to -1.0.
            return static_cast<double>(std::get<int64_t>(v_));
        case VarType::Single:
        case VarType::Double:
        case VarType::Date:
            return std::get<double>(v_);
        case VarType::String: {
            auto n = lerNumero(std::get<std::string>(v_));
            if (!n) raiseVb(vberr::TypeMismatch);
            return *n;
        }
    }
    raiseVb(vberr::TypeMismatch);
}

int16_t Variant::toInteger() const {
    if (kind_ == VarType::Integer || kind_ == VarType::Boolean) {
        // Stored integers skip rounding. A Boolean gives -1 or 0.
        return static_cast<int16_t>(std::get<int64_t>(v_));
    }
    double d = toDouble();
    // Out-of-range values and NaN are refused before converting, so a huge double never reaches
    // the integer cast.
    if (!(d >= -32768.5 && d <= 32767.5)) raiseVb(vberr::Overflow);
    int64_t r = arredondarPar(d);
    // Needed after rounding: 32767.5 passes the first check but rounds to 32768. -32768.5 rounds
    // to -32768 and is kept.
    if (r < -32768 || r > 32767) raiseVb(vberr::Overflow);
    return static_cast<int16_t>(r);
}

int32_t Variant::toLong() const {
    if (kind_ == VarType::Integer || kind_ == VarType::Long || kind_ == VarType::Boolean) {
        return static_cast<int32_t>(std::get<int64_t>(v_));
    }
    double d = toDouble();
    // Same two-step check as toInteger, with the bounds of a 32-bit Long.
    if (!(d >= -2147483648.5 && d <= 2147483647.5)) raiseVb(vberr::Overflow);
    int64_t r = arredondarPar(d);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        raiseVb(vberr::Overflow);
    return static_cast<int32_t>(r);
}

bool Variant::toBool() const {
    if (kind_ == VarType::String) {
        std::string t = AparaEspacos(std::get<std::string>(v_));
        std::string baixo;
        for (char c : t) baixo += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // After trimming blanks, tabs and line breaks, "TRUE" and "false" match in any case. Other
        // text must be a number, where any non-zero value is True; "yes" raises 13.
        if (baixo == "true") return true;
        if (baixo == "false") return false;
        auto n = lerNumero(t);
        if (!n) raiseVb(vberr::TypeMismatch);
        return *n != 0;
    }
    return toDouble() != 0;
}

VbDate Variant::toDate() const {
    switch (kind_) {
        case VarType::Null:
            raiseVb(kInvalidUseOfNull);
        case VarType::String: {
            auto d = parseVbDate(std::get<std::string>(v_));
            if (!d) raiseVb(vberr::TypeMismatch);
            return *d;
        }
        case VarType::Boolean:
            raiseVb(vberr::TypeMismatch);
        default:
            // Numbers are taken as the serial itself, so Empty becomes day 0 at midnight.
            return VbDate{toDouble()};
    }
}

std::string Variant::toString() const {
    switch (kind_) {
        case VarType::Empty:
        case VarType::Null:
            return "";
        case VarType::Integer:
        case VarType::Long:
            return std::to_string(std::get<int64_t>(v_));
        case VarType::Boolean:
            return std::get<int64_t>(v_) != 0 ? "True" : "False";
        case VarType::Single:
            return numeroVb(std::get<double>(v_), 7);
        case VarType::Double:
            return numeroVb(std::get<double>(v_), 15);
        case VarType::Date: {
            VbDate d{std::get<double>(v_)};
            int64_t dias;
            int segundos;
            separar(d.serial, dias, segundos);
            // Day 0 is written as a time alone, even at midnight ("00:00:00"). Any other day at
            // exactly midnight is written as a date alone.
            if (dias == 0) return d.format("hh:nn:ss");
            if (segundos == 0) return d.format("dd/mm/yyyy");
            return d.format("dd/mm/yyyy hh:nn:ss");
        }
        case VarType::String:
            return std::get<std::string>(v_);
    }
    return "";
}

// The kind must match too, so Integer 1 and Long 1 differ, as do Double 1 and String "1".
bool Variant::operator==(const Variant& o) const { return kind_ == o.kind_ && v_ == o.v_; }

std::string Aparar(const std::string& s, std::string_view caracteres) {
    size_t a = s.find_first_not_of(caracteres);
    // A string that is empty or made only of trim characters gives "".
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(caracteres) - a + 1);
}

std::vector<std::string> Split(const std::string& texto, char separador) {
    std::vector<std::string> r;
    // An empty text gives no parts, but "a," gives "a" and "", and "a,,b" gives three parts.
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

std::string Trim(const std::string& s) { return Aparar(s, " "); }

std::string RTrim(const std::string& s) {
    size_t b = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(0, b + 1);
}

std::string AparaEspacos(const std::string& s) { return Aparar(s, " \t\r\n"); }

// The result points into the caller's characters and must not outlive them.
std::string_view Aparado(std::string_view s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string minusculasAscii(std::string s) {
    // Only A to Z change, so the bytes of multi-byte UTF-8 letters pass through untouched.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace tecora
