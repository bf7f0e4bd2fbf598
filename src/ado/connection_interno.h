// The state behind Connection, shared with Recordset, which opens on the connection's driver.
#pragma once

#include <memory>

#include "ado/ado.h"
#include "ado/driver.h"

namespace tecora::ado {

struct Connection::Impl {
    std::shared_ptr<driver::Driver> drv;

    driver::Driver& aberto() {
        if (!drv || !drv->aberto()) driver::erro(adErrObjectClosed);
        return *drv;
    }
};

}  // namespace tecora::ado
