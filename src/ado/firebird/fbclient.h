// The Firebird client library (libfbclient.so.2 / fbclient.dll), loaded at run time on every
// system: a machine without it gets an error naming the library when a Firebird database is
// opened, not a program that cannot start at all.
#pragma once

#include <ibase.h>

#include <string>

namespace tecora::ado::driver::fbclient {

// The routines of the ISC API the driver calls, with the library's own signatures.
#define TECORA_FBCLIENT_ROTINAS(X) \
    X(isc_attach_database)         \
    X(isc_cancel_blob)             \
    X(isc_close_blob)              \
    X(isc_commit_transaction)      \
    X(isc_create_blob2)            \
    X(isc_create_database)         \
    X(isc_detach_database)         \
    X(isc_dsql_allocate_statement) \
    X(isc_dsql_describe)           \
    X(isc_dsql_describe_bind)      \
    X(isc_dsql_execute)            \
    X(isc_dsql_execute2)           \
    X(isc_dsql_fetch)              \
    X(isc_dsql_free_statement)     \
    X(isc_dsql_prepare)            \
    X(isc_dsql_sql_info)           \
    X(isc_get_segment)             \
    X(isc_open_blob2)              \
    X(isc_put_segment)             \
    X(isc_rollback_transaction)    \
    X(isc_start_transaction)       \
    X(isc_vax_integer)             \
    X(fb_interpret)

struct Api {
#define TECORA_FBCLIENT_CAMPO(nome) decltype(&::nome) nome = nullptr;
    TECORA_FBCLIENT_ROTINAS(TECORA_FBCLIENT_CAMPO)
#undef TECORA_FBCLIENT_CAMPO
};

// The library's file name: TECORA_FBCLIENT when set (a path or a name), else the system's
// usual name.
std::string NomeBiblioteca();

// The loaded library's routines; loaded on first use and kept for the life of the process.
// An AdoError naming the library when it cannot be loaded or lacks a routine.
const Api& api();

}  // namespace tecora::ado::driver::fbclient
