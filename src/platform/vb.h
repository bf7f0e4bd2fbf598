// VB runtime stand-in: run-time errors with VB's numbers and the Variant with VB's kinds and
// conversion rules, as the ported code relies on them.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tecora {

// A run-time error as VB's Err object sees it: number and description.
class VbError : public std::runtime_error {
  public:
    VbError(int32_t numero, std::string descricao)
        : std::runtime_error(descricao), numero_(numero), descricao_(std::move(descricao)) {}
    int32_t numero() const { return numero_; }
    const std::string& descricao() const { return descricao_; }

  private:
    int32_t numero_;
    std::string descricao_;
};

// VB's own error numbers used by the program.
namespace vberr {
constexpr int32_t SubscriptOutOfRange = 9;
constexpr int32_t Overflow = 6;
constexpr int32_t TypeMismatch = 13;
constexpr int32_t InvalidProcedureCall = 5;
constexpr int32_t FileNotFound = 53;
constexpr int32_t BadFileName = 52;
constexpr int32_t PathNotFound = 76;
constexpr int32_t PermissionDenied = 70;
constexpr int32_t DeviceIo = 57;
constexpr int32_t FileAlreadyExists = 58;
constexpr int32_t DiskFull = 61;
constexpr int32_t OutOfMemory = 7;
constexpr int32_t InternalError = 51;
}  // namespace vberr

[[noreturn]] void raiseVb(int32_t numero);  // standard description
[[noreturn]] void raiseVb(int32_t numero, const std::string& descricao);
std::string descricaoVb(int32_t numero);

// Trimming, one family for the whole program. Trim and RTrim are VB's (blanks only);
// AparaEspacos also takes tabs and line breaks; Aparar takes the characters given.
std::string Aparar(const std::string& s, std::string_view caracteres);
std::string Trim(const std::string& s);
std::string RTrim(const std::string& s);
std::string AparaEspacos(const std::string& s);
// Trim without a copy: `s` seen without its blanks at either end.
std::string_view Aparado(std::string_view s);
// Lower case of the ASCII letters alone, as names of files, tables and answers are compared;
// every other byte stays as it is.
std::string minusculasAscii(std::string s);
// VB's Split: the parts between separators, "" gives no part at all.
std::vector<std::string> Split(const std::string& texto, char separador);

// A VB date: days since 1899-12-30, fraction = time of day (OLE automation date).
struct VbDate {
    double serial = 0;
    static VbDate of(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0);
    static VbDate now();
    static VbDate today();
    void parts(int& ano, int& mes, int& dia, int& hora, int& minuto, int& segundo) const;
    // Format with a small VB-style pattern: dd, mm, yyyy, yy, hh, nn, ss (others copied).
    std::string format(const std::string& padrao) const;
    bool operator==(const VbDate& o) const { return serial == o.serial; }
};

// Date from text: "dd/mm/yyyy" (day first, strict), "yyyy-mm-dd", optionally followed by
// " hh:mm[:ss]"; or a time alone "hh:mm[:ss]". Empty when the text is no date.
std::optional<VbDate> parseVbDate(const std::string& texto);

enum class VarType { Empty, Null, Integer, Long, Single, Double, Date, String, Boolean };

class Variant {
  public:
    Variant() = default;  // Empty
    Variant(int16_t v) : kind_(VarType::Integer), v_(static_cast<int64_t>(v)) {}
    Variant(int32_t v) : kind_(VarType::Long), v_(static_cast<int64_t>(v)) {}
    Variant(int64_t v);  // Long when it fits, else Double
    Variant(float v) : kind_(VarType::Single), v_(static_cast<double>(v)) {}
    Variant(double v) : kind_(VarType::Double), v_(v) {}
    Variant(bool v) : kind_(VarType::Boolean), v_(static_cast<int64_t>(v ? -1 : 0)) {}
    Variant(VbDate d) : kind_(VarType::Date), v_(d.serial) {}
    Variant(std::string s) : kind_(VarType::String), v_(std::move(s)) {}
    Variant(const char* s) : kind_(VarType::String), v_(std::string(s)) {}
    static Variant null() {
        Variant v;
        v.kind_ = VarType::Null;
        return v;
    }

    VarType kind() const { return kind_; }
    bool isNull() const { return kind_ == VarType::Null; }
    bool isEmpty() const { return kind_ == VarType::Empty; }
    bool isNumeric() const;  // VB IsNumeric
    bool isDate() const;     // VB IsDate (a Date, or a text that reads as one)
    bool isString() const { return kind_ == VarType::String; }

    // VB conversions. Null raises 94 (invalid use of Null) like VB; text that is not a
    // number raises 13; out-of-range raises 6.
    int16_t toInteger() const;     // CInt (banker's rounding)
    int32_t toLong() const;        // CLng
    double toDouble() const;       // CDbl (text read with a decimal point, whatever the locale)
    bool toBool() const;           // CBool ("True"/"False" in any case, or a number)
    VbDate toDate() const;         // CDate
    std::string toString() const;  // CStr; Null -> "" (callers use TiraNulo for Null)

    bool operator==(const Variant& o) const;  // same kind and value (strings exact)

  private:
    VarType kind_ = VarType::Empty;
    std::variant<int64_t, double, std::string> v_{int64_t{0}};
};

}  // namespace tecora
