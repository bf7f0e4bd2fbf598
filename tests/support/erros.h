// The VB/ADO error number a call raises, for tests that check which error a step gives.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/vb.h"

namespace tecora::teste {

// Runs f and returns the error number it raised, or 0 when it raised none.
inline int32_t erroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.numero();
    }
    return 0;
}

}  // namespace tecora::teste
