// The criteria of Recordset::Find: "campo = valor", "campo Like 'abc%'" and the other
// comparisons, read once and then tested against each row's value.
#pragma once

#include <string>

#include "platform/vb.h"

namespace tecora::ado {

// One parsed Find criterion.
struct Criterio {
    std::string campo;
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE"
    Variant valor;   // Null, String, Double or Date
};

// Raises adErrInvalidArgument for a criterion that cannot be read.
Criterio lerCriterio(const std::string& texto);
// Whether a field's value meets the criterion: texts without regard to case or trailing blanks;
// Like with "%" or "*" for any run of characters and "_" or "?" for one.
bool satisfaz(const Variant& campo, const Criterio& c);

}  // namespace tecora::ado
