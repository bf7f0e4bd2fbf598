/* A 32-bit DLL for the test of a Firebird client of the wrong architecture. */
__declspec(dllexport) int isc_attach_database(void) { return 0; }
