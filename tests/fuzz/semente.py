#!/usr/bin/env python3
"""Seed corpus for the fuzz target: the small byte-built fixtures packed in the target's
layout (2-byte .dbf length, 2-byte .dbt length, .dbf, .dbt, .ntx)."""
import os
import struct
import sys

base = os.path.join(os.path.dirname(__file__), "..", "fixtures", "dbf")
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
pares = [("NUMDATA.DBF", "NDVALOR.NTX"), ("NUMDATA.DBF", "NDDATA.NTX"), ("C1252.DBF", "NDDATA.NTX")]
for i, (d, n) in enumerate(pares):
    dbf = open(os.path.join(base, d), "rb").read()
    ntx = open(os.path.join(base, n), "rb").read()
    open(os.path.join(out, "semente%d" % i), "wb").write(struct.pack("<HH", len(dbf), 0) + dbf + ntx)
# A table with a memo field.
campos = [(b"COD", b"C", 3), (b"OBS", b"M", 10)]
hdr = struct.pack("<BBBBIHH", 0x83, 124, 1, 1, 2, 32 + 64 + 1, 14) + bytes(20)
for nome, tipo, larg in campos:
    hdr += nome.ljust(11, b"\0") + tipo + bytes(4) + bytes([larg, 0]) + bytes(14)
hdr += b"\r" + b" 001         1" + b" 002          " + b"\x1a"
dbt = struct.pack("<I", 2) + bytes(508) + b"texto do memo\x1a\x1a".ljust(512, b"\0")
open(os.path.join(out, "semente-memo"), "wb").write(struct.pack("<HH", len(hdr), len(dbt)) + hdr + dbt)
